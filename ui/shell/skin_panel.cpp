/*
 * Paints the window's background and fades the whole top-level window, not just this panel. Either
 * way RunTransition returns at once and `done` comes later from the event loop, so callers put
 * what must follow the fade into the callback.
 */
#include "ui/shell/skin_panel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

namespace corvane {

bool SkinPanel::PlatformHasWindowOpacity() {
    // Qt names no capability for it: these platforms' windows take an opacity, the others
    // (offscreen, minimal, wayland, eglfs, vnc…) print a warning for every step of a fade.
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform == QLatin1String("windows") ||
           platform == QLatin1String("cocoa");
}

SkinPanel::SkinPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("窗口EX1"));
}

void SkinPanel::SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void SkinPanel::RunTransition(Transition transition, std::function<void()> done) {
    QWidget* target = window();
    if (!fadesWindow_) {
        if (done) {
            // With the window as context, the call is dropped if the window is destroyed first.
            QTimer::singleShot(0, target, std::move(done));
        }
        return;
    }
    auto* fade = new QPropertyAnimation(target, "windowOpacity", target);
    fade->setDuration(transitionMs_);
    fade->setStartValue(transition == Transition::FadeIn ? 0.0 : 1.0);
    fade->setEndValue(transition == Transition::FadeIn ? 1.0 : 0.0);
    if (transition == Transition::FadeIn) {
        // Made transparent before the animation starts, so a window shown right afterwards does
        // not flash at full opacity.
        target->setWindowOpacity(0.0);
    }
    connect(fade, &QPropertyAnimation::finished, target, [done = std::move(done)] {
        if (done) {
            done();
        }
    });
    // The animation deletes itself when it ends; a window destroyed earlier takes it along as its
    // child.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void SkinPanel::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is stretched to the panel's size, whatever its proportions.
    painter.drawImage(rect(), picture_);
}

}  // namespace corvane
