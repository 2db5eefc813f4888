/*
 * Animates a ring of dots: a timer advances the frame and requests a repaint, and painting derives
 * each dot's opacity from its distance behind that frame.
 */
#include "ui/shell/loading_indicator.h"

#include <QPainter>
#include <cmath>
#include <numbers>

namespace corvane {
namespace {

constexpr int kDots = 8;
constexpr int kFrameMs = 90;

}  // namespace

LoadingIndicator::LoadingIndicator(QWidget* parent) : QWidget(parent) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Wraps from 7 to 0, a full turn taking 8 × 90 = 720 ms.
        frame_ = (frame_ + 1) % kDots;
        update();
    });
    timer_.start(kFrameMs);
}

void LoadingIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double radius = std::min(width(), height()) / 2.0 - 4.0;
    for (int i = 0; i < kDots; ++i) {
        // The dot at the current frame is brightest; the ones behind it fade out.
        int behind = (frame_ - i + kDots) % kDots;
        // Each step behind costs 200 / 8 = 25, so alpha runs from 255 down to 80.
        int alpha = 255 - behind * (200 / kDots);
        // The quarter turn subtracted puts dot 0 at the top; y grows downwards, so the dots run
        // clockwise.
        double angle = 2 * std::numbers::pi * i / kDots - std::numbers::pi / 2;
        QPointF dot = centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
        painter.setBrush(QColor(48, 120, 220, alpha));
        painter.drawEllipse(dot, 2.6, 2.6);
    }
}

}  // namespace corvane
