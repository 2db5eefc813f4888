// The channel a later start reaches the running program through, both ends in this process:
// the asking end runs on a thread of its own, as a second program would.

#include "ui/shell/front_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "ui/shell/main_window.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

class FrontChannelTest : public test::WindowTest {
  protected:
    QString Path(const std::string& name) const { return QString::fromStdString(home.File(name)); }
};

TEST_F(FrontChannelTest, ALaterStartBringsTheWindowForward) {
    // A socket file left behind by a program that ended does not stand in the way.
    std::ofstream(home.File("front.socket")) << "left over";
    MainWindow window(state, dialogs, music);
    window.窗口EX1->SetTransitionDuration(0);
    window.show();
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());
    int requests = 0;
    FrontChannel channel(Path("front.socket"), [&] {
        ++requests;
        BringToFront(window);
    });
    ASSERT_TRUE(channel.Listening());

    auto asked =
        std::async(std::launch::async, [&] { return AskToComeToFront(Path("front.socket")); });
    ASSERT_TRUE(
        test::WaitUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(FrontChannelTest, NobodyListeningIsNoAnswer) {
    EXPECT_FALSE(AskToComeToFront(Path("nobody.socket"), 1000));
    // A listener that never answers is not waited for beyond the limit.
    QLocalServer mute;
    ASSERT_TRUE(mute.listen(Path("mute.socket")));
    auto asked =
        std::async(std::launch::async, [&] { return AskToComeToFront(Path("mute.socket"), 500); });
    ASSERT_TRUE(
        test::WaitUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_FALSE(asked.get());
}

}  // namespace
}  // namespace corvane
