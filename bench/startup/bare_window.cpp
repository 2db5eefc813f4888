// The least a Qt Widgets program does before its window shows: the application object, one
// window of the main window's size, shown. It prints "shown" at the window's first show event
// and exits; startup_bench times it against the program's own start.

#include <QApplication>
#include <QShowEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class BareWindow : public QWidget {
  protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (!shown_) {
            shown_ = true;
            std::printf("shown\n");
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    }

  private:
    bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BareWindow window;
    window.resize(854, 480);
    window.show();
    return app.exec();
}
