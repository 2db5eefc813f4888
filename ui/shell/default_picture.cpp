/*
 * Paints a fixed landscape into an image from back to front: a vertical gradient sky, a glow with
 * a disc at its centre, small stars, then three ridges. Later layers cover earlier ones, so the
 * order of the steps is the depth of the scene.
 */
#include "ui/shell/default_picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace corvane {
namespace {

constexpr int kWidth = 854;
constexpr int kHeight = 480;

// A ridge line across the picture: a sum of two waves over a base height.
QPainterPath Ridge(double base, double amplitude, double wavelength, double phase) {
    // The outline starts and ends on the bottom edge, so filling it covers all below the ridge
    // line.
    QPainterPath path;
    path.moveTo(0, kHeight);
    // Steps of 6 end at 852; the line to the lower right corner closes the last 2 pixels.
    for (int x = 0; x <= kWidth; x += 6) {
        // The waves together stray at most 1.45 amplitudes from the base: base 250 with amplitude
        // 30 stays within 206.5 and 293.5.
        double y = base + amplitude * std::sin(x / wavelength + phase) +
                   amplitude * 0.45 * std::sin(x / (wavelength * 0.37) + phase * 2.3);
        path.lineTo(x, y);
    }
    path.lineTo(kWidth, kHeight);
    path.closeSubpath();
    return path;
}

}  // namespace

QImage DefaultBackgroundPicture() {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0.0, QColor(18, 32, 74));
    sky.setColorAt(0.55, QColor(64, 104, 170));
    sky.setColorAt(1.0, QColor(236, 176, 132));
    painter.fillRect(image.rect(), sky);

    QRadialGradient glow(QPointF(610, 250), 260);
    glow.setColorAt(0.0, QColor(255, 226, 170, 200));
    glow.setColorAt(0.25, QColor(255, 200, 140, 90));
    glow.setColorAt(1.0, QColor(255, 200, 140, 0));
    painter.fillRect(image.rect(), glow);
    // Holds for the disc, the stars and the ridges alike: none gets an outline.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 240, 214));
    painter.drawEllipse(QPointF(610, 250), 34, 34);

    // Stars in the upper sky, placed by a fixed sequence so the picture is always the same.
    unsigned seed = 7;
    for (int i = 0; i < 70; ++i) {
        // Unsigned arithmetic wraps by definition. With 32 bits, seed 7 becomes 3429651764, which
        // puts the first star at x 379.
        seed = seed * 1103515245u + 12345u;
        double x = (seed >> 8) % kWidth;
        seed = seed * 1103515245u + 12345u;
        double y = (seed >> 8) % 170;
        int alpha = 60 + static_cast<int>((seed >> 4) % 150);
        painter.setBrush(QColor(255, 255, 255, alpha));
        painter.drawEllipse(QPointF(x, y), 1.1, 1.1);
    }

    const struct {
        double base, amplitude, wavelength, phase;
        QColor color;
    } ridges[] = {
        {250, 30, 95, 0.4, QColor(58, 66, 120, 230)},
        {290, 26, 70, 2.1, QColor(40, 46, 92, 240)},
        {330, 20, 52, 4.0, QColor(26, 30, 64)},
    };
    // Drawn from the highest base line to the lowest, so the front ridge hides the feet of those
    // behind.
    for (const auto& ridge : ridges) {
        painter.setBrush(ridge.color);
        painter.drawPath(Ridge(ridge.base, ridge.amplitude, ridge.wavelength, ridge.phase));
    }
    return image;
}

}  // namespace corvane
