#include "core/resolvers/resolver_text.h"
#include "core/text/json_escape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/text/encoding.h"

namespace corvane {
namespace {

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
    for (int i = 0; i < 400; ++i) {
        Text digits = RandomDigits(9);
        seen.insert(digits.begin(), digits.end());
        leadingZero = leadingZero || digits[0] == '0';
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_TRUE(leadingZero);
}

TEST(ReplacePairsTest, AppliesEachPairToTheWholeText) {
    struct Case {
        Text text;
        std::vector<ReplacePair> pairs;
        std::int64_t start;
        std::int64_t count;
        bool caseSensitive;
        Text expected;
    };
    const Case cases[] = {
        {"https://d.example/web/#/p&data=k&isShare=1",
         {{"/#", ""}, {"&isShare=1", ""}},
         1,
         -1,
         false,
         "https://d.example/web/p&data=k"},
        // Letter case is ignored unless asked for.
        {"a&ISSHARE=1b&IsShare=1", {{"&isShare=1", ""}}, 1, -1, false, "ab"},
        {"a&ISSHARE=1b&isShare=1", {{"&isShare=1", ""}}, 1, -1, true, "a&ISSHARE=1b"},
        // A later pair sees what the earlier ones made.
        {"abc", {{"a", "b"}, {"bb", "x"}}, 1, -1, false, "xc"},
        // An empty "from" changes nothing.
        {"abc", {{"", "zz"}, {"c", "d"}}, 1, -1, false, "abd"},
        // Only occurrences at or after the start, and no more than the count.
        {"xaxaxa", {{"x", "-"}}, 2, -1, false, "xa-a-a"},
        {"xaxaxa", {{"x", "-"}}, 1, 2, false, "-a-axa"},
        {"xax", {{"x", "-"}}, 99, -1, false, "xax"},
        {"", {{"x", "-"}}, 1, -1, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplacePairs(c.text, c.pairs, c.start, c.count, c.caseSensitive), c.expected)
            << c.text;
    }
}

TEST(ReplacePairsTest, MatchesOnlyWholeCharacters) {
    // The second byte of this character is 0x5C, a backslash when read alone.
    const Text text = "\xD5\x5C/#";
    EXPECT_EQ(ReplacePairs(text, {{"\\", "!"}, {"/#", ""}}), "\xD5\x5C");
}

TEST(Base64DecodeTest, DecodesTheStandardAlphabet) {
    struct Case {
        const char* text;
        Bytes expected;
    };
    const Case cases[] = {
        {"", ""},
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        // A last group without padding gives as many bytes as its characters carry.
        {"QUI", "AB"},
        {"QQ", "A"},
        {"QUJDRA", "ABCD"},
        // Spaces and CR LF pairs count for nothing.
        {"QU JD\r\nRA==", "ABCD"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"AAEC", Bytes("\x00\x01\x02", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Decode(c.text), c.expected) << c.text;
    }
}

TEST(Base64DecodeTest, GivesBytesForAnyInput) {
    // Outside the alphabet: some bytes, never an error.
    EXPECT_EQ(Base64Decode("!!!!").size(), 3u);
    EXPECT_EQ(Base64Decode("Q").size(), 0u);
    EXPECT_EQ(Base64Decode("\r\n").size(), 0u);
}

TEST(JsonEscapeTest, EscapesWhatWouldEndOrBreakAString) {
    struct Case {
        Text text;
        bool keepEscapes;
        Text expected;
    };
    const Case cases[] = {
        {"plain-name_1.zip", false, "plain-name_1.zip"},
        {R"(a"b\c)", false, R"(a\"b\\c)"},
        {"l1\nl2\r\t\x01\x1f", false, R"(l1\nl2\r\t\u0001\u001f)"},
        {"\b\f/", false, R"(\b\f/)"},
        // Two-byte characters pass whole, a 0x5C second byte included.
        {"中文"_gbk + "\xD5\x5C", false, "中文"_gbk + "\xD5\x5C"},
        // Cut out of JSON: escapes stay, a backslash that starts none is escaped.
        {R"(a\u0026b\"c\\d\/)", true, R"(a\u0026b\"c\\d\/)"},
        {R"(a\u00zz)", true, R"(a\\u00zz)"},
        {R"(end\)", true, R"(end\\)"},
        {R"(a"b)", true, R"(a\"b)"},
        {R"(a\u0026)", false, R"(a\\u0026)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonEscape(c.text, c.keepEscapes), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace corvane
