#pragma once

#include <QTimer>
#include <QWidget>

namespace corvane {

// The splash's loading picture: a ring of dots whose brightest dot goes round.
class LoadingIndicator : public QWidget {
    Q_OBJECT

  public:
    explicit LoadingIndicator(QWidget* parent = nullptr);

    int Frame() const { return frame_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QTimer timer_;
    int frame_ = 0;
};

}  // namespace corvane
