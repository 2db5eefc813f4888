#pragma once

// 窗口EX1: the panel that draws the window's background picture, and the window's transition:
// a fade in when the window appears and a fade out before it goes. Where the platform cannot
// make a window translucent (off screen, Wayland) the fades are left out.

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

    // Fades the panel's window; `done` runs once the fade has ended, or at the next turn of
    // the event loop when the window does not fade.
    void RunTransition(Transition transition, std::function<void()> done = {});
    void SetTransitionDuration(int milliseconds) { transitionMs_ = milliseconds; }

    // Whether RunTransition changes the window's opacity: at first, whether the platform can.
    bool FadesWindow() const { return fadesWindow_; }
    void SetFadesWindow(bool fades) { fadesWindow_ = fades; }

    // Whether the running platform draws a window at the opacity it is given; the others
    // only complain when asked to.
    static bool PlatformHasWindowOpacity();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
    int transitionMs_ = 220;
    bool fadesWindow_ = PlatformHasWindowOpacity();
};

}  // namespace corvane
