#pragma once

// 窗口EX1: the panel that draws the window's background picture, and the window's transition:
// a fade in when the window appears and a fade out before it goes.

#include <QImage>
#include <QWidget>
#include <functional>

namespace corvane {

class SkinPanel : public QWidget {
    Q_OBJECT

  public:
    enum class Transition { FadeIn = 1, FadeOut = 2 };

    explicit SkinPanel(QWidget* parent = nullptr);

    // An empty image leaves the background empty.
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }

    // Fades the panel's window; `done` runs once the fade has ended.
    void RunTransition(Transition transition, std::function<void()> done = {});
    void SetTransitionDuration(int milliseconds) { transitionMs_ = milliseconds; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
    int transitionMs_ = 220;
};

}  // namespace corvane
