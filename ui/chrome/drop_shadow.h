#pragma once

// A soft shadow around a window: a translucent, click-through window of its own (ShadowFrame)
// that sits a few pixels around its owner and paints concentric rounded rings of rising
// opacity. Its state lives in properties on the two windows, so any number of windows can
// have one; an event filter on the owner keeps it placed as the owner moves, resizes, hides,
// minimises or maximises.

#include <QImage>
#include <QPainterPath>
#include <QWidget>
#include <optional>

namespace corvane {

// Property names: on the owner, its shadow and its event filter; on the shadow, its colour
// (0x00BBGGRR) and its width in pixels.
inline constexpr char kShadowProperty[] = "Vesper.WndShadow";
inline constexpr char kShadowFilterProperty[] = "Vesper.WndShadow.Proc";
inline constexpr char kShadowColorProperty[] = "Vesper.WndShadow.Color";
inline constexpr char kShadowSizeProperty[] = "Vesper.WndShadow.Size";

inline constexpr int kDefaultShadowSize = 5;

// False where the window system places windows itself (Wayland), so that a shadow window could
// not follow its owner; AttachShadow then attaches none.
bool PlatformPlacesWindows();

// The translucent window that carries a shadow's pixels.
class ShadowFrame : public QWidget {
    Q_OBJECT

  public:
    explicit ShadowFrame(QWidget* owner);

    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
};

// With `size` absent or at least 1: creates the owner's shadow, or updates its colour and
// size, places it, and installs the event filter once; true (false for no owner, or where the
// platform places windows itself). With `size` below 1: removes the shadow and the filter;
// false.
bool AttachShadow(QWidget* owner, quint32 color, std::optional<int> size = std::nullopt);

// The owner's shadow, or nullptr.
ShadowFrame* ShadowOf(const QWidget* owner);

// Shows, hides or moves the shadow to match the owner; without `useVisible` the owner's own
// visibility counts. Hidden while the owner is minimised or maximised.
void PlaceShadow(QWidget* owner, bool visible, bool useVisible);

// Renders the shadow for a w x h frame and hands it to the shadow window.
void PaintShadow(QWidget* owner, int width, int height);

// The shadow's pixels for a w x h frame: n rings, the outermost faintest, each of alpha
// i x step (step 100/n below 9 rings, else 150/n), only in the border band of width n.
QImage RenderShadow(quint32 color, int size, int width, int height);

// A rectangle with rounded corners of radius r (clamped to 1..100; 0 or less: square).
QPainterPath RoundedRectPath(double x, double y, double width, double height, double radius);

}  // namespace corvane
