/*
 * Compares the text NumberToText gives for a double with a table of exact strings, then parses the
 * text back with std::stod and asks for the very same double. The table sits on both sides of each
 * change of layout: 1e20 is written out in digits while 1e21 takes an exponent, and 0.000001 stays
 * a fraction while 0.0000001 becomes 1e-7.
 */
#include "core/script/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace corvane {
namespace {

TEST(NumberToText, ShortestRoundTripInTheScriptLanguagesLayout) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {12, "12"},
        {-12, "-12"},
        {1.50, "1.5"},
        {100, "100"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {12345678901234567.0, "12345678901234568"},
        {1e20, "100000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {1e21, "1e+21"},
        {-1e21, "-1e+21"},
        {1.5e300, "1.5e+300"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {0.000001, "0.000001"},
        {0.0000012, "0.0000012"},
        {0.0000001, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {-2.5e-10, "-2.5e-10"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& [number, expected] : cases) {
        EXPECT_EQ(NumberToText(number), expected) << expected;
    }
}

TEST(NumberToText, ReadsBackToTheSameDouble) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the value under test is already
    // 9007199254740992.
    const double values[] = {0.1,  1.0 / 3, 2.0 / 3 * 1e-9, 9007199254740993.0,
                             4.35, 1e-6,    1e21 - 65536};
    for (double value : values) {
        EXPECT_EQ(std::stod(NumberToText(value)), value) << NumberToText(value);
    }
}

}  // namespace
}  // namespace corvane
