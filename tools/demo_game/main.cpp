// corvane-demo-game: the small program the demo package holds. It opens a window saying, in
// Chinese and English, that it is running and where it is installed, and stays until closed.
//
// When CORVANE_DEMO_SCREENSHOT names a file, it saves a PNG picture of its window there once the
// window has been painted and quits about a second later: a headless install starts it on the
// offscreen platform, and the picture is the proof that it ran. Exit status 0, or 1 when that
// picture cannot be saved or the window is not painted within a time limit.

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <utility>

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 280;
// How long the picture stays on screen before the program quits, and how long it waits for its
// first paint before giving up.
constexpr int kLingerMs = 1000;
constexpr int kPaintLimitMs = 20000;

// The Chinese lines need a family with their glyphs; the packaged WenQuanYi Micro Hei comes first,
// any family that writes Simplified Chinese otherwise.
void UseChineseFont(QApplication& app) {
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (chinese.isEmpty()) {
        return;
    }
    const QString preferred = QStringLiteral("WenQuanYi Micro Hei");
    QFont font = app.font();
    font.setFamily(chinese.contains(preferred) ? preferred : chinese.first());
    app.setFont(font);
}

QLabel* TextLabel(const QString& text, int pixelSize, bool bold) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Runs a routine once, after the window's first paint has finished.
class DemoWindow : public QWidget {
  public:
    explicit DemoWindow(std::function<void()> afterFirstPaint)
        : afterFirstPaint_(std::move(afterFirstPaint)) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (afterFirstPaint_) {
            QTimer::singleShot(0, this, std::exchange(afterFirstPaint_, nullptr));
        }
    }

  private:
    std::function<void()> afterFirstPaint_;
};

void BuildContent(QWidget& window) {
    window.setWindowTitle(QStringLiteral("Corvane demo game"));
    window.setFixedSize(kWidth, kHeight);

    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->addStretch(1);
    layout->addWidget(TextLabel(QStringLiteral("演示程序正在运行"), 30, true));
    layout->addWidget(TextLabel(QStringLiteral("The demo program is running"), 20, false));
    layout->addSpacing(18);
    layout->addWidget(TextLabel(QStringLiteral("安装目录 / Installed in:"), 14, false));

    // A long directory is shortened in the middle to fit; the tooltip keeps it whole.
    const QString directory = QCoreApplication::applicationDirPath();
    QLabel* path = TextLabel(QString(), 14, false);
    const int room = kWidth - layout->contentsMargins().left() - layout->contentsMargins().right();
    path->setText(QFontMetrics(path->font()).elidedText(directory, Qt::ElideMiddle, room));
    path->setToolTip(directory);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(path);
    layout->addStretch(1);

    auto* close = new QPushButton(QStringLiteral("关闭 / Close"));
    QObject::connect(close, &QPushButton::clicked, &window, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// Writes the picture under a temporary name and renames it, so that whoever waits for the file
// never reads half of it.
bool SavePicture(const QImage& image, const QString& fileName) {
    QSaveFile file(fileName);
    return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    UseChineseFont(app);

    const QString screenshot = qEnvironmentVariable("CORVANE_DEMO_SCREENSHOT");
    int status = 0;
    std::function<void()> afterFirstPaint;
    QWidget* windowPointer = nullptr;
    QTimer paintLimit;
    if (!screenshot.isEmpty()) {
        paintLimit.setSingleShot(true);
        QObject::connect(&paintLimit, &QTimer::timeout, &app, [&] {
            std::fprintf(stderr, "corvane-demo-game: the window was never painted\n");
            status = 1;
            app.quit();
        });
        paintLimit.start(kPaintLimitMs);
        afterFirstPaint = [&] {
            paintLimit.stop();
            if (!SavePicture(windowPointer->grab().toImage(), screenshot)) {
                std::fprintf(stderr, "corvane-demo-game: cannot write the picture %s\n",
                             qUtf8Printable(screenshot));
                status = 1;
            }
            QTimer::singleShot(kLingerMs, &app, &QCoreApplication::quit);
        };
    }

    DemoWindow window(std::move(afterFirstPaint));
    windowPointer = &window;
    BuildContent(window);
    window.show();
    const int code = app.exec();
    return status != 0 ? status : code;
}
