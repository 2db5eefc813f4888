#include "core/text/text.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/text/encoding.h"

namespace corvane {
namespace {

struct FindCase {
    std::string text;
    std::string needle;
    std::int64_t start;
    bool caseInsensitive;
    std::int64_t expected;
};

TEST(FindText, FollowsStartCaseAndCharacterBoundaries) {
    // "中" is D6 D0 and "文" is CE C4; "啊" is B0 A1 and "Ａ" (full-width A) is A3 C1.
    const std::string chinese = "中文"_gbk;
    const FindCase cases[] = {
        {"abcabc", "bc", 1, false, 2},
        {"abcabc", "bc", 3, false, 5},
        {"abcabc", "bc", 0, false, 2},   // below 1 means 1
        {"abcabc", "bc", -7, false, 2},  // far below 1 too
        {"abcabc", "bc", 7, false, -1},  // beyond the end
        {"abcabc", "", 1, false, -1},    // an empty needle is never found
        {"abcabc", "BC", 1, false, -1},
        {"abcabc", "BC", 1, true, 2},
        {"x" + chinese + "y", chinese, 1, false, 2},
        {"x" + chinese + "y", "y", 1, false, 6},
        // The trail byte C4 of "文" must not be found as a one-byte character, nor "D0" of "中".
        {chinese, "\xC4", 1, false, -1},
        {chinese, "\xD0\xCE", 1, false, -1},
        // D7 41 is one two-byte character whose trail byte reads as "A".
        {"\xD7\x41", "A", 1, false, -1},
        {"\xD7\x41", "a", 1, true, -1},
        {"\xD7\x41"
         "A",
         "A", 1, false, 3},
        // Case folding touches only single-byte characters of the needle.
        {"\xD7\x61", "\xD7\x41", 1, true, -1},
    };
    for (const FindCase& c : cases) {
        EXPECT_EQ(FindText(c.text, c.needle, c.start, c.caseInsensitive), c.expected)
            << "text=" << c.text << " needle=" << c.needle << " start=" << c.start;
    }
}

struct BackCase {
    std::string text;
    std::string needle;
    std::optional<std::int64_t> start;
    std::int64_t expected;
};

TEST(FindTextBackwards, KeepsWithinTheFirstStartMinusOneBytes) {
    const BackCase cases[] = {
        {"a/b/c", "/", std::nullopt, 4},
        {"a/b/c", "/", 5, 4},   // within the first 4 bytes: "a/b/" holds the one at 4
        {"a/b/c", "/", 4, 2},   // within "a/b"
        {"a/b/c", "/", 2, -1},  // within "a"
        {"a/b/c", "/", 1, -1},  // a start of 1 or less finds nothing
        {"a/b/c", "/", -3, -1},
        {"abab", "ab", 4, 1},  // the one at 3 does not lie wholly within 3 bytes
        {"abab", "AB", std::nullopt, -1},
        {"\xD7/", "/", std::nullopt, -1},  // "/" here is a trail byte
    };
    for (const BackCase& c : cases) {
        EXPECT_EQ(FindTextBackwards(c.text, c.needle, c.start), c.expected)
            << "text=" << c.text << " start=" << c.start.value_or(0);
    }
    EXPECT_EQ(FindTextBackwards("abAB", "ab", std::nullopt, true), 3);
}

TEST(TextParts, LeftRightMiddleClampTheirCounts) {
    EXPECT_EQ(TextLeft("abcdef", 2), "ab");
    EXPECT_EQ(TextLeft("abcdef", 0), "");
    EXPECT_EQ(TextLeft("abcdef", -3), "");
    EXPECT_EQ(TextLeft("abc", 10), "abc");
    EXPECT_EQ(TextRight("abcdef", 2), "ef");
    EXPECT_EQ(TextRight("abc", 10), "abc");
    EXPECT_EQ(TextRight("abc", -1), "");
    EXPECT_EQ(TextMiddle("abcdef", 2, 3), "bcd");
    EXPECT_EQ(TextMiddle("abcdef", 5, 10), "ef");
    EXPECT_EQ(TextMiddle("abcdef", 7, 1), "");
    EXPECT_EQ(TextMiddle("abcdef", 0, 2), "");
    EXPECT_EQ(TextMiddle("abcdef", 3, 0), "");
}

TEST(TextSpaces, TrimAndRemoveKnowBothSpacesAndNothingElse) {
    const std::string wide = "\xA1\xA1";  // the full-width space
    EXPECT_EQ(TrimText("  a b  "), "a b");
    EXPECT_EQ(TrimText(wide + " a " + wide), "a");
    EXPECT_EQ(TrimText("\ta\r\n"), "\ta\r\n");
    EXPECT_EQ(TrimStart(wide + " a "), "a ");
    EXPECT_EQ(TrimEnd(" a " + wide), " a");
    EXPECT_EQ(TrimText("   "), "");
    // "啊" is B0 A1: its trail byte followed by A1 is not a full-width space.
    EXPECT_EQ(TrimEnd("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
    EXPECT_EQ(RemoveAllSpaces(" a" + wide + "b c "), "abc");
    EXPECT_EQ(RemoveAllSpaces("\xB0\xA1\xA1\xA1"), "\xB0\xA1");
}

TEST(SplitText, KeepsInnerEmptyPiecesAndDropsAnEmptyLastOne) {
    using Pieces = std::vector<Text>;
    EXPECT_EQ(SplitText("a,b,c", ","), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(SplitText("a,,b", ","), (Pieces{"a", "", "b"}));
    EXPECT_EQ(SplitText(",a", ","), (Pieces{"", "a"}));
    EXPECT_EQ(SplitText("a,b,", ","), (Pieces{"a", "b"}));
    EXPECT_EQ(SplitText("", ","), Pieces{});
    EXPECT_EQ(SplitText("a", ","), Pieces{"a"});
    EXPECT_EQ(SplitText("a\r\nb", "\r\n"), (Pieces{"a", "b"}));
    EXPECT_EQ(SplitText("ab", ""), Pieces{"ab"});
}

TEST(ReplaceText, EveryOccurrenceOnCharacterBoundaries) {
    EXPECT_EQ(ReplaceText("a&amp;b&amp;", "&amp;", "&"), "a&b&");
    EXPECT_EQ(ReplaceText("aaa", "a", "aa"), "aaaaaa");  // no rescanning of what was put in
    EXPECT_EQ(ReplaceText("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceText("", "a", "x"), "");
    // "\xD7\x41" is one character: its trail byte is not the letter A.
    EXPECT_EQ(ReplaceText("\xD7\x41"
                          "A",
                          "A", "b"),
              "\xD7\x41"
              "b");
    EXPECT_EQ(ReplaceText("x" + "。"_gbk + "y" + "。"_gbk, "。"_gbk, "\r\n"), "x\r\ny\r\n");
}

}  // namespace
}  // namespace corvane
