/*
 * Puts the process into fixed time zones and checks that the millisecond timestamp counts from
 * 08:00 local time on 1 January 1970, as thirteen digits of text.
 */
#include "core/platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

class ZoneTest : public testing::Test {
  protected:
    // Runs once the test body's ScopedEnv has gone, so the C library rereads TZ.
    void TearDown() override { tzset(); }
};

TEST_F(ZoneTest, LocalTimestampCountsFromEightOClockLocalTime) {
    const auto at = [](long long seconds, int millis) {
        return std::chrono::system_clock::time_point{std::chrono::seconds{seconds} +
                                                     std::chrono::milliseconds{millis}};
    };
    // UTC0 is eight hours behind CST-8, so its result is 28,800,000 ms lower: 1700000000500
    // becomes 1699971200500.
    const struct {
        const char* zone;
        std::chrono::system_clock::time_point now;
        Text expected;
    } cases[] = {
        {"CST-8", at(1700000000, 123), "1700000000123"},
        {"CST-8", at(1700000000, 7), "1700000000007"},
        {"UTC0", at(1700000000, 500), "1699971200500"},
        {"EST5", at(1700000000, 0), "1699953200000"},
        // Short values are filled up to 13 digits.
        {"CST-8", at(5, 42), "5042000000000"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv zone("TZ", c.zone);
        tzset();
        EXPECT_EQ(LocalTimestampMs(c.now), c.expected) << c.zone;
    }
}

}  // namespace
}  // namespace corvane
