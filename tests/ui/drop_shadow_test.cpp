/*
 * Checks the shadow around a frameless window, first as a bare image and then as a live frame that
 * tracks its owner. Both kinds of test read alpha values inward from the left edge and compare
 * them with the same ring steps. Attaching leaves its state on the widgets: the frame is a child
 * of the owner, the filter sits in an owner property, and colour and size sit in properties of the
 * frame. The path helper for rounded rectangles is tested on its own.
 */
#include "ui/chrome/drop_shadow.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "tests/ui/ui_test_support.h"

namespace corvane {
namespace {

// The alpha of ring i (1 = outermost) read in the middle of the left edge.
std::vector<int> RingAlphas(const QImage& image, int rings) {
    std::vector<int> alphas;
    // Runs one pixel past the rings, so the result has rings + 1 entries: for 5 rings it reads x =
    // 0 to 5, and x = 5 already lies in the owner's area. The image must be wider than `rings`.
    for (int i = 1; i <= rings + 1; ++i) {
        alphas.push_back(qAlpha(image.pixel(i - 1, image.height() / 2)));
    }
    return alphas;
}

TEST(RenderShadow, RingAlphasRiseInwardAndStopAtTheOwner) {
    // The expected steps fit a whole-number division: 100 / 8 gives 12, so eight rings end at 96,
    // while 150 / 9 gives 16 and nine end at 144. Sizes 8 and 9 stand on either side of that
    // change.
    struct Case {
        int size;
        std::vector<int> alphas;  // the rings, then the first pixel of the owner's area
    } cases[] = {
        {5, {20, 40, 60, 80, 100, 0}},
        {1, {100, 0}},
        {8, {12, 24, 36, 48, 60, 72, 84, 96, 0}},
        {9, {16, 32, 48, 64, 80, 96, 112, 128, 144, 0}},
        {10, {15, 30, 45, 60, 75, 90, 105, 120, 135, 150, 0}},
    };
    for (const Case& c : cases) {
        QImage image = RenderShadow(5, c.size, 200 + 2 * c.size, 100 + 2 * c.size);
        EXPECT_EQ(RingAlphas(image, c.size), c.alphas) << "size " << c.size;
        // The same rings on every side: top, right, bottom.
        QRgb left = image.pixel(0, image.height() / 2);
        EXPECT_EQ(image.pixel(image.width() / 2, 0), left);
        EXPECT_EQ(image.pixel(image.width() - 1, image.height() / 2), left);
        EXPECT_EQ(image.pixel(image.width() / 2, image.height() - 1), left);
        // Colour value 5 is red 5, green 0, blue 0 (premultiplied: red scaled by alpha).
        QColor outer = QColor::fromRgba(image.pixel(c.size - 1, image.height() / 2));
        EXPECT_EQ(outer.green(), 0);
        EXPECT_EQ(outer.blue(), 0);
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0);
    }
}

TEST(AttachShadow, FollowsTheOwnerAndHidesWhenMinimisedOrMaximised) {
    QWidget owner;
    owner.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    owner.setGeometry(50, 60, 200, 100);
    EXPECT_FALSE(AttachShadow(nullptr, 5));
    ASSERT_TRUE(AttachShadow(&owner, 5));
    ShadowFrame* shadow = ShadowOf(&owner);
    ASSERT_NE(shadow, nullptr);
    EXPECT_FALSE(shadow->isVisible());  // the owner is not shown yet

    owner.show();
    ASSERT_TRUE(test::WaitUntil([&] { return shadow->isVisible(); }));
    // The 200 x 100 owner at (50, 60) grows by 5 on each side: 50 - 5, 60 - 5, 200 + 10, 100 + 10.
    EXPECT_EQ(shadow->geometry(), QRect(45, 55, 210, 110));
    EXPECT_EQ(RingAlphas(shadow->Image(), 5), (std::vector<int>{20, 40, 60, 80, 100, 0}));
    // The pixels the window shows are those rings.
    QImage shown = shadow->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(RingAlphas(shown, 5), (std::vector<int>{20, 40, 60, 80, 100, 0}));

    owner.move(100, 100);
    EXPECT_TRUE(test::WaitUntil([&] { return shadow->geometry() == QRect(95, 95, 210, 110); }));

    // Each change of state waits for its effect before the next one, so a hide by minimising
    // cannot be mistaken for one by maximising.
    owner.showMinimized();
    EXPECT_TRUE(test::WaitUntil([&] { return !shadow->isVisible(); }));
    owner.showNormal();
    EXPECT_TRUE(test::WaitUntil([&] { return shadow->isVisible(); }));
    owner.showMaximized();
    EXPECT_TRUE(test::WaitUntil([&] { return !shadow->isVisible(); }));
    owner.showNormal();
    EXPECT_TRUE(test::WaitUntil([&] { return shadow->isVisible(); }));
    owner.hide();
    EXPECT_TRUE(test::WaitUntil([&] { return !shadow->isVisible(); }));
}

TEST(AttachShadow, OneShadowAndOneFilterHoweverOftenAttached) {
    QWidget owner;
    owner.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    owner.setGeometry(10, 10, 120, 80);
    owner.show();
    ASSERT_TRUE(AttachShadow(&owner, 5));
    ShadowFrame* first = ShadowOf(&owner);
    QObject* filter = owner.property(kShadowFilterProperty).value<QObject*>();
    ASSERT_NE(filter, nullptr);

    ASSERT_TRUE(AttachShadow(&owner, 0x00336699, 10));
    EXPECT_EQ(ShadowOf(&owner), first);
    EXPECT_EQ(owner.property(kShadowFilterProperty).value<QObject*>(), filter);
    EXPECT_EQ(owner.findChildren<ShadowFrame*>().size(), 1);
    EXPECT_EQ(first->property(kShadowColorProperty).toUInt(), 0x00336699u);
    EXPECT_EQ(first->property(kShadowSizeProperty).toInt(), 10);
    EXPECT_EQ(first->geometry(), owner.frameGeometry().adjusted(-10, -10, 10, 10));
    // The colour value is 0x00BBGGRR: red 0x99, green 0x66, blue 0x33.
    QImage straight = first->Image().convertToFormat(QImage::Format_ARGB32);
    // x = 9 is the tenth and innermost ring, with alpha 150. Scaled by that alpha, red 153 becomes
    // 90 and comes back as 90 * 255 / 150 = 153; the tolerance of 2 leaves room for rounding.
    QColor ring = QColor::fromRgba(straight.pixel(9, 50));
    EXPECT_EQ(ring.alpha(), 150);
    EXPECT_NEAR(ring.red(), 0x99, 2);
    EXPECT_NEAR(ring.green(), 0x66, 2);
    EXPECT_NEAR(ring.blue(), 0x33, 2);

    // Size 0 takes the shadow away, and false here goes with having none attached. No event loop
    // turns before the checks, so the frame must have left the owner when the call returns.
    EXPECT_FALSE(AttachShadow(&owner, 5, 0));
    EXPECT_EQ(ShadowOf(&owner), nullptr);
    EXPECT_FALSE(owner.property(kShadowFilterProperty).isValid());
    EXPECT_TRUE(owner.findChildren<ShadowFrame*>().empty());
    // Removing again, or placing without a shadow, does nothing.
    EXPECT_FALSE(AttachShadow(&owner, 5, 0));
    PlaceShadow(&owner, true, true);
    PaintShadow(&owner, 10, 10);
}

TEST(RoundedRectPath, RoundedOrSquare) {
    QPainterPath square = RoundedRectPath(0, 0, 40, 20, 0);
    EXPECT_EQ(square.boundingRect(), QRectF(0, 0, 40, 20));
    EXPECT_TRUE(square.contains(QPointF(0.2, 0.2)));
    QPainterPath round = RoundedRectPath(0, 0, 40, 20, 4);
    EXPECT_EQ(round.boundingRect(), QRectF(0, 0, 40, 20));
    // With 4 as the arc's radius its centre is (4, 4); the point is 3.5 * 1.414 = 4.95 away, so it
    // lies outside the curve.
    EXPECT_FALSE(round.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(round.contains(QPointF(20, 10)));
    // A radius beyond 100 is taken as 100.
    EXPECT_EQ(RoundedRectPath(0, 0, 400, 400, 500).boundingRect(),
              RoundedRectPath(0, 0, 400, 400, 100).boundingRect());
}

}  // namespace
}  // namespace corvane
