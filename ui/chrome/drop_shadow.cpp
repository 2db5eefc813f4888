/*
 * Creates, places and paints a window's shadow. AttachShadow stores the colour and size on the
 * shadow window and calls PlaceShadow, which sets the geometry and goes on to PaintShadow; that
 * reads the two properties back, has RenderShadow draw the image and hands it to the ShadowFrame.
 * Later events of the owner come in through ShadowFilter and take the same path from PlaceShadow
 * on. The colour and size must therefore be set before the first placement. The shadow and the
 * filter are both children of the owner and are destroyed with it.
 */
#include "ui/chrome/drop_shadow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QRegion>
#include <algorithm>

namespace corvane {
namespace {

// Follows the owner's moves, size and visibility changes. It never consumes an event.
class ShadowFilter : public QObject {
  public:
    // As a child of the owner the filter cannot outlive it, so the plain pointer is enough.
    explicit ShadowFilter(QWidget* owner) : QObject(owner), owner_(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != owner_) {
            return false;
        }
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
                // Maximising and minimising arrive as state changes; PlaceShadow itself checks the
                // new state and hides the shadow.
                PlaceShadow(owner_, false, false);
                break;
            case QEvent::Show:
                // Show and Hide pass the visibility outright, so the result does not hang on what
                // isVisible() reports during the event.
                PlaceShadow(owner_, true, true);
                break;
            case QEvent::Hide:
                PlaceShadow(owner_, false, true);
                break;
            default:
                break;
        }
        return false;
    }

  private:
    QWidget* owner_;
};

// The lowest byte is red: 0x00FF8000 gives red 0, green 128 and blue 255.
QColor FromColorRef(quint32 color, int alpha) {
    return QColor(static_cast<int>(color & 0xff), static_cast<int>((color >> 8) & 0xff),
                  static_cast<int>((color >> 16) & 0xff), alpha);
}

}  // namespace

ShadowFrame::ShadowFrame(QWidget* owner) : QWidget(owner) {
    // Qt::Tool makes this a top-level window although it has a parent, so it can reach beyond the
    // owner's edges. The last flag keeps the system from adding a shadow to the shadow.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                   Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QString());
}

void ShadowFrame::SetImage(const QImage& image) {
    image_ = image;
    update();
}

void ShadowFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Source mode replaces pixels. With the default blending, filling with transparent would
    // change nothing and the old shadow would stay underneath.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    if (!image_.isNull()) {
        painter.drawImage(0, 0, image_);
    }
}

ShadowFrame* ShadowOf(const QWidget* owner) {
    if (owner == nullptr) {
        return nullptr;
    }
    // An unset property yields a null pointer, which qobject_cast passes on as nullptr.
    return qobject_cast<ShadowFrame*>(owner->property(kShadowProperty).value<QObject*>());
}

bool PlatformPlacesWindows() {
    // A Wayland compositor places every window itself: a shadow window would land wherever it
    // chose, away from its owner. There the window goes without one.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool AttachShadow(QWidget* owner, quint32 color, std::optional<int> size) {
    if (owner == nullptr) {
        return false;
    }
    if (!PlatformPlacesWindows()) {
        return false;
    }
    if (size && *size < 1) {
        if (ShadowFrame* shadow = ShadowOf(owner)) {
            delete shadow;
        }
        // The property holds a plain pointer, so it must be cleared once the frame is deleted, or
        // ShadowOf would read a dangling one.
        owner->setProperty(kShadowProperty, QVariant());
        if (auto* filter = owner->property(kShadowFilterProperty).value<QObject*>()) {
            owner->removeEventFilter(filter);
            delete filter;
        }
        // An invalid QVariant removes the property, so a later AttachShadow finds no filter and
        // installs a new one.
        owner->setProperty(kShadowFilterProperty, QVariant());
        return false;
    }

    ShadowFrame* shadow = ShadowOf(owner);
    if (shadow == nullptr) {
        shadow = new ShadowFrame(owner);
        owner->setProperty(kShadowProperty, QVariant::fromValue<QObject*>(shadow));
    }
    shadow->setProperty(kShadowColorProperty, color);
    // A call without a size sets the default again, even if the shadow had another size before.
    shadow->setProperty(kShadowSizeProperty, size.value_or(kDefaultShadowSize));
    PlaceShadow(owner, false, false);

    // A second filter would place and paint the shadow twice for each event.
    if (!owner->property(kShadowFilterProperty).isValid()) {
        auto* filter = new ShadowFilter(owner);
        owner->installEventFilter(filter);
        owner->setProperty(kShadowFilterProperty, QVariant::fromValue<QObject*>(filter));
    }
    return true;
}

void PlaceShadow(QWidget* owner, bool visible, bool useVisible) {
    ShadowFrame* shadow = ShadowOf(owner);
    if (shadow == nullptr) {
        return;
    }
    if (!useVisible) {
        visible = owner->isVisible();
    }
    if (!visible || owner->isMaximized() || owner->isMinimized()) {
        shadow->hide();
        return;
    }
    if (!shadow->isVisible()) {
        shadow->show();
    }
    // frameGeometry() includes the title bar and borders the window system adds, so the shadow
    // surrounds those too.
    QRect frame = owner->frameGeometry();
    if (frame.width() == 0 || frame.height() == 0) {
        return;
    }
    int n = shadow->property(kShadowSizeProperty).toInt();
    // With n = 5, a frame of 400x300 at (100, 100) gets a shadow window of 410x310 at (95, 95).
    shadow->setGeometry(frame.x() - n, frame.y() - n, frame.width() + 2 * n,
                        frame.height() + 2 * n);
    PaintShadow(owner, frame.width() + 2 * n, frame.height() + 2 * n);
}

void PaintShadow(QWidget* owner, int width, int height) {
    ShadowFrame* shadow = ShadowOf(owner);
    if (shadow == nullptr) {
        return;
    }
    // A zero in either dimension means the shadow window's present size is used for both.
    if (width == 0 || height == 0) {
        width = shadow->width();
        height = shadow->height();
        if (width == 0 || height == 0) {
            return;
        }
    }
    shadow->SetImage(RenderShadow(shadow->property(kShadowColorProperty).toUInt(),
                                  shadow->property(kShadowSizeProperty).toInt(), width, height));
}

QImage RenderShadow(quint32 color, int size, int width, int height) {
    // The minimum of 1 keeps the image from being null, so bad dimensions still return a
    // transparent picture.
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size < 1 || width < 1 || height < 1) {
        return image;
    }
    QPainter painter(&image);
    // Only the band around the owner's area is painted.
    QRegion band =
        QRegion(0, 0, width, height) ^ QRegion(size, size, width - 2 * size, height - 2 * size);
    // The inner rectangle lies within the outer one, so the exclusive or leaves just the border:
    // for 410x310 and size 5, the hole is 400x300 at (5, 5).
    painter.setClipRegion(band);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen at whole coordinates covers one pixel column, as the rings are laid out.
    painter.translate(0.5, 0.5);
    // Size 5 gives step 20 and alphas 20 to 100; size 10 gives step 15 and alphas 15 to 150.
    const int step = size < 9 ? 100 / size : 150 / size;
    for (int i = 1; i <= size; ++i) {
        QPen pen(FromColorRef(color, std::min(i * step, 255)), 1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Each ring lies one pixel further in: at width 410, ring 1 covers columns 0 and 409, and
        // ring 5 covers columns 4 and 405.
        painter.drawPath(RoundedRectPath(i - 1, i - 1, width - 2 * i + 1, height - 2 * i + 1, 4));
    }
    return image;
}

QPainterPath RoundedRectPath(double x, double y, double width, double height, double radius) {
    QPainterPath path;
    if (radius <= 0) {
        path.addRect(x, y, width, height);
        return path;
    }
    radius = std::clamp(radius, 1.0, 100.0);
    const double d = 2 * radius;
    // Qt measures angles anticlockwise, so each sweep of -90 turns clockwise, starting at the left
    // end of the top-left corner. arcTo draws the straight edge to the next arc, and closing the
    // path adds the left edge.
    path.arcMoveTo(x, y, d, d, 180);
    path.arcTo(x, y, d, d, 180, -90);
    path.arcTo(x + width - d, y, d, d, 90, -90);
    path.arcTo(x + width - d, y + height - d, d, d, 0, -90);
    path.arcTo(x, y + height - d, d, d, 270, -90);
    path.closeSubpath();
    return path;
}

}  // namespace corvane
