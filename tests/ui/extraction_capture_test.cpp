// The capture timer's tick over real top-level windows on the offscreen platform.

#include "ui/installer/extraction_capture.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <memory>

#include "tests/ui/ui_test_support.h"

namespace corvane {
namespace {

// A shown top-level window with a title and a place.
template <typename Window>
std::unique_ptr<Window> Shown(const QString& title, QRect place = {40, 50, 420, 160}) {
    auto window = std::make_unique<Window>();
    window->setWindowTitle(title);
    window->setGeometry(place);
    window->show();
    // The caller owns the window: it goes away with the pointer at the end of the test, so its
    // title cannot match in a later one. The calls under test are given no list of windows and
    // find these by themselves.
    return window;
}

class CaptureTick : public ::testing::Test {
  protected:
    // Started, but slow enough that only the test's own calls tick it.
    CaptureTick() { timer.SetPeriod(60000); }

    WindowTimer timer{QStringLiteral("时钟3")};
};

TEST_F(CaptureTick, TheLibrarysDialogIsSizedAtItsPlaceRetitledAndTheTimerStops) {
    auto main = Shown<QWidget>(QStringLiteral("Corvane下载器"), {0, 0, 854, 480});
    auto dialog = Shown<QDialog>(QStringLiteral("Extracting"));

    OnCaptureTick(timer);

    // The place (40, 50) stays and only the size changes, from 420 x 160 to 320 x 150.
    EXPECT_EQ(dialog->geometry(), QRect(40, 50, 320, 150));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("正在安装请勿关闭！"));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Corvane下载器"));
    EXPECT_FALSE(timer.IsRunning());
}

TEST_F(CaptureTick, NothingHappensUntilATitleContainsTheWordInItsCase) {
    auto other = Shown<QDialog>(QStringLiteral("extracting"));
    OnCaptureTick(timer);
    OnCaptureTick(timer);
    // A tick without a match leaves the timer running, which is what lets a dialog that opens
    // later still be caught.
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(other->windowTitle(), QStringLiteral("extracting"));
    EXPECT_EQ(other->geometry(), QRect(40, 50, 420, 160));

    auto dialog = Shown<QDialog>(QStringLiteral("Extracting"));
    // The lower-case dialog is still open, so the search has to pass over it to reach the new one.
    OnCaptureTick(timer);
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("正在安装请勿关闭！"));
    EXPECT_EQ(other->windowTitle(), QStringLiteral("extracting"));
}

TEST_F(CaptureTick, AnotherWindowNamingTheWordStopsTheTimerAndIsLeftAlone) {
    // Not a dialog, and its title only contains the word: it ends the search, and no dialog
    // exists yet to restyle.
    auto other = Shown<QWidget>(QStringLiteral("Backup Extracting Tool"));
    OnCaptureTick(timer);
    // The title match alone stops the timer, so a stopped timer does not prove that a dialog was
    // restyled.
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(other->windowTitle(), QStringLiteral("Backup Extracting Tool"));
    EXPECT_EQ(other->geometry(), QRect(40, 50, 420, 160));
}

TEST(FindWindowByTitle, ByHandleOrByPartOfTheTitle) {
    auto dialog = Shown<QDialog>(QStringLiteral("Extracting game.7z"));
    auto plain = Shown<QWidget>(QStringLiteral("设置"));
    const QString handle = QString::number(plain->winId());

    EXPECT_EQ(FindWindowByTitle(handle), plain.get());
    // No title contains this text, so the leading digits alone must have been read as the handle.
    EXPECT_EQ(FindWindowByTitle(handle + QStringLiteral("x")), plain.get());
    EXPECT_EQ(FindWindowByTitle(QStringLiteral("Extracting")), dialog.get());
    EXPECT_EQ(FindWindowByTitle(QStringLiteral("game.7z")), dialog.get());
    EXPECT_EQ(FindWindowByTitle(QStringLiteral("设")), plain.get());
    EXPECT_EQ(FindWindowByTitle(QStringLiteral("EXTRACTING")), nullptr);
    // The digits exceed what 64 bits hold; they must neither wrap round to some window's handle
    // nor match a title.
    EXPECT_EQ(FindWindowByTitle(QStringLiteral("99999999999999999999999 none")), nullptr);
}

TEST(PlaceWindow, OmittedValuesKeepTheCurrentOnes) {
    auto window = Shown<QWidget>(QStringLiteral("w"), {30, 40, 300, 200});
    EXPECT_TRUE(PlaceWindow(window.get(), std::nullopt, std::nullopt, 320, 150));
    EXPECT_EQ(window->geometry(), QRect(30, 40, 320, 150));
    // Works on the result of the call before: y = 40 and width 320 are carried over, while x and
    // height change.
    EXPECT_TRUE(PlaceWindow(window.get(), 10, std::nullopt, std::nullopt, 90));
    EXPECT_EQ(window->geometry(), QRect(10, 40, 320, 90));
    EXPECT_FALSE(PlaceWindow(nullptr, 1, 2, 3, 4));
}

}  // namespace
}  // namespace corvane
