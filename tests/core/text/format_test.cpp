/*
 * Checks the functions that turn values into text for URLs and for people: URL escaping, sizes,
 * durations and quoted excerpts. Each test runs a table of inputs against exact results, and the
 * GBK inputs show which encoding comes out.
 */
#include "core/text/format.h"

#include <gtest/gtest.h>

#include "core/text/encoding.h"

namespace corvane {
namespace {

struct EncodeCase {
    std::string text;
    bool keepReserved;
    bool asUtf8;
    std::string expected;
};

// The input is GBK, and asUtf8 decides which bytes are escaped: the same character gives two
// escapes as GBK and three as UTF-8. A zero byte is dropped and does not end the text.
TEST(UrlEncode, EscapesEverythingButTheUnreservedFew) {
    const EncodeCase cases[] = {
        {"a b", false, false, "a+b"},
        {"a_b", false, false, "a%5Fb"},
        {"a~b", false, false, "a%7Eb"},
        {"AZaz09-.", false, false, "AZaz09-."},
        {"/:?=&", false, false, "%2F%3A%3F%3D%26"},
        {"(x)", false, false, "%28x%29"},
        {"(x)", true, false, "(x)"},
        {"'*", true, false, "'*"},
        {"'*", false, false, "%27%2A"},
        {"中"_gbk, false, false, "%D6%D0"},
        {"中"_gbk, false, true, "%E4%B8%AD"},
        {std::string("a\0b", 3), false, false, "ab"},
        {"", false, false, ""},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(UrlEncode(c.text, c.keepReserved, c.asUtf8), c.expected) << c.text;
    }
}

// The unit is chosen before rounding, which is why one byte less than a megabyte reads "1024KB"
// and not "1MB". From 1024 PB on, the result is the fixed text "MaxSize".
TEST(FormatSize, UnitsRoundingAndTheLimit) {
    const double kib = 1024.0;
    const std::pair<double, std::string> cases[] = {
        {0, "0Byte"},
        {1, "1Byte"},
        {1023, "1023Byte"},
        {1023.5, "1023.5Byte"},
        {1024, "1KB"},
        {1536, "1.5KB"},
        {1024 + 10.24, "1.01KB"},
        {kib * 1.006 * kib, "1.01MB"},
        {kib * kib, "1MB"},
        {kib * kib - 1, "1024KB"},  // 1023.999 KiB rounds up to two decimals
        {kib * kib * kib * 2.5, "2.5GB"},
        {kib * kib * kib * kib, "1TB"},
        {kib * kib * kib * kib * kib * 1023, "1023PB"},
        {kib * kib * kib * kib * kib * kib, "MaxSize"},
        {1024 - 0.00000001, "1KB"},  // within the allowance of the unit test
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(FormatSize(bytes), expected) << bytes;
    }
}

// Hours are the largest unit and do not wrap into days: 360000 seconds is "100:0:0".
TEST(FormatDuration, HoursMinutesSecondsWithoutLeadingZeros) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0:0:0"},    {5, "0:0:5"},        {65, "0:1:5"},       {3600, "1:0:0"},
        {3661, "1:1:1"}, {86399, "23:59:59"}, {360000, "100:0:0"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(FormatDuration(seconds), expected) << seconds;
    }
}

// A text from outside quoted in one line of a message, however long or broken it is.
TEST(QuotedForLine, OneLineOfUtf8WhateverTheText) {
    // Control bytes become \x and two hex digits. The ellipsis appears only when something was
    // cut, so 80 characters pass whole and 81 do not.
    const std::pair<Text, std::string> cases[] = {
        {"", "\"\""},
        {"百度"_gbk, "\"百度\""},
        {"a\nb\r\tc\x7f"_gbk, "\"a\\x0ab\\x0d\\x09c\\x7f\""},
        {Text(81, 'x'), "\"" + std::string(80, 'x') + "…\""},
        {Text(80, 'x'), "\"" + std::string(80, 'x') + "\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(QuotedForLine(text), expected) << text;
    }
    // The second argument replaces the limit of 80; the quotes and the ellipsis are not counted in
    // it.
    EXPECT_EQ(QuotedForLine("abcdef", 3), "\"abc…\"");
}

}  // namespace
}  // namespace corvane
