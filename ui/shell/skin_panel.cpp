#include "ui/shell/skin_panel.h"

#include <QPainter>
#include <QPropertyAnimation>

namespace corvane {
SkinPanel::SkinPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("窗口EX1"));
}

void SkinPanel::SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void SkinPanel::RunTransition(Transition transition, std::function<void()> done) {
    QWidget* target = window();
    auto* fade = new QPropertyAnimation(target, "windowOpacity", target);
    fade->setDuration(transitionMs_);
    fade->setStartValue(transition == Transition::FadeIn ? 0.0 : 1.0);
    fade->setEndValue(transition == Transition::FadeIn ? 1.0 : 0.0);
    if (transition == Transition::FadeIn) {
        target->setWindowOpacity(0.0);
    }
    connect(fade, &QPropertyAnimation::finished, target, [done = std::move(done)] {
        if (done) {
            done();
        }
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void SkinPanel::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), picture_);
}

}  // namespace corvane
