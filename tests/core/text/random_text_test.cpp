/*
 * Checks random text by its properties, as the exact output cannot be known: length, character
 * classes and, over many draws, the spread of digits. Counts of zero or less must give an empty
 * text.
 */
#include "core/text/random_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace corvane {
namespace {

TEST(RandomText, DrawsTheCountFromTheSelectedClasses) {
    // The cast matters because the ctype functions are undefined for negative char values.
    auto all = [](const Text& text, int (*test)(int)) {
        return std::all_of(text.begin(), text.end(),
                           [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
    };
    const Text uuid = RandomText(21);
    EXPECT_EQ(uuid.size(), 21u);
    EXPECT_TRUE(all(uuid, isdigit));
    // Two draws of 21 evenly spread digits agree by chance once in 10^21 runs.
    EXPECT_NE(RandomText(21), uuid);
    EXPECT_EQ(RandomText(0), "");
    EXPECT_EQ(RandomText(-3), "");
    EXPECT_TRUE(all(RandomText(200, kRandomLower), islower));
    EXPECT_TRUE(all(RandomText(200, kRandomUpper), isupper));
    const Text punctuation = RandomText(400, kRandomPunctuation);
    // The space belongs to this class, although ispunct rejects it.
    EXPECT_TRUE(std::all_of(punctuation.begin(), punctuation.end(), [](char c) {
        return c == ' ' || std::ispunct(static_cast<unsigned char>(c));
    }));
    const Text mixed = RandomText(400, kRandomDigits | kRandomUpper);
    EXPECT_TRUE(all(mixed, isalnum));
    EXPECT_FALSE(all(mixed, isdigit));
}

TEST(RandomDigitsTest, GivesExactlyTheDigitsAsked) {
    for (int count : {0, 1, 9, 18}) {
        Text digits = RandomDigits(count);
        EXPECT_EQ(digits.size(), static_cast<std::size_t>(count));
        EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) << digits;
    }
    EXPECT_EQ(RandomDigits(-3), "");
}

TEST(RandomDigitsTest, DrawsEveryDigitIncludingALeadingZero) {
    std::set<char> seen;
    bool leadingZero = false;
    // With even digits, 400 draws all miss a leading zero with a chance of 0.9^400, about 5 in
    // 10^19, so a failure here points to the generator.
    for (int i = 0; i < 400; ++i) {
        Text digits = RandomDigits(9);
        seen.insert(digits.begin(), digits.end());
        leadingZero = leadingZero || digits[0] == '0';
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_TRUE(leadingZero);
}

}  // namespace
}  // namespace corvane
