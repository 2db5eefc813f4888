/*
 * Runs one WindowTimer on the real event loop: a positive period starts it, zero or a negative one
 * stops it, and its handler can be replaced.
 */
#include "ui/shell/window_timer.h"

#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(WindowTimer, APeriodStartsItAndZeroStopsIt) {
    WindowTimer timer(QStringLiteral("时钟1"));
    int ticks = 0;
    timer.SetHandler([&] { ++ticks; });
    EXPECT_EQ(timer.objectName(), QStringLiteral("时钟1"));
    EXPECT_FALSE(timer.IsRunning());

    timer.SetPeriod(10);
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(timer.Period(), 10);
    EXPECT_TRUE(test::WaitUntil([&] { return ticks >= 3; }));

    timer.SetPeriod(0);
    EXPECT_FALSE(timer.IsRunning());
    int stoppedAt = ticks;
    // Six periods of 10 ms: a timer still running would have ticked by now.
    test::Pump(60ms);
    EXPECT_EQ(ticks, stoppedAt);

    // A handler may stop its own timer, as a one-shot check does.
    timer.SetHandler([&] {
        ++ticks;
        timer.SetPeriod(0);
    });
    timer.SetPeriod(5);
    EXPECT_TRUE(test::WaitUntil([&] { return !timer.IsRunning(); }));
    // Exactly one more tick: the new handler stops the timer during its first call.
    EXPECT_EQ(ticks, stoppedAt + 1);
    timer.SetPeriod(-3);
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(timer.Period(), 0);
}

}  // namespace
}  // namespace corvane
