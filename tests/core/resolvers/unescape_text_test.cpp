/*
 * Checks UnescapeText with a table of single rules and with inputs that break the quoted literal,
 * then Utf16BytesToText on little-endian bytes. Results are GBK texts, so some cases cover
 * characters GBK cannot hold, which come out as "?", and characters whose second byte looks like
 * ASCII.
 */
#include "core/resolvers/unescape_text.h"

#include <gtest/gtest.h>

#include <ostream>

#include "core/text/encoding.h"

namespace corvane {
namespace {

struct UnescapeCase {
    // Becomes part of the test's name through the generator at the end of the suite, so it must be
    // unique and hold only letters, digits or underscores.
    const char* name;
    Text input;
    Text expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const UnescapeCase& unescape, std::ostream* out) {
    *out << unescape.name;
}

class UnescapeTextTest : public testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeTextTest, DecodesAsTheLiteralAndUnescapeWould) {
    EXPECT_EQ(UnescapeText(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, UnescapeTextTest,
    testing::Values(UnescapeCase{"JsonEscapeOfAChineseCharacter", R"({"data":"\u4e2d x7"})",
                                 "{\"data\":\"中 x7\"}"_gbk},
                    UnescapeCase{"PercentPairsAndUnits", "%41%u4E2D%7e", "A中~"_gbk},
                    UnescapeCase{"PercentPairAboveAsciiIsALatinCharacter", "%D6%D0", "??"},
                    UnescapeCase{"BrokenPercentStays", "100%zz %u12 %", "100%zz %u12 %"},
                    UnescapeCase{"CrLfKept", "a\r\nb\r\n", "a\r\nb\r\n"},
                    UnescapeCase{"LeadingCrRemovesEveryCr", "\rab\rc", "abc"},
                    UnescapeCase{"ApostropheKept", "it's 'quoted'", "it's 'quoted'"},
                    UnescapeCase{"RightQuoteBecomesApostrophe", "a’b"_gbk, "a'b"},
                    UnescapeCase{"EscapedQuoteLosesItsBackslash", R"({"a":"x\"y"})",
                                 R"({"a":"x"y"})"},
                    UnescapeCase{"EscapedBackslash", R"(C:\\dir)", R"(C:\dir)"},
                    UnescapeCase{"SingleEscapes", R"(\t\n\r\b\f\v\q)", "\t\n\r\b\fvq"},
                    UnescapeCase{"HexEscape", R"(\x41\xZZ)", "AxZZ"},
                    UnescapeCase{"OctalEscapes", R"(\101\62\7)", "A2\a"},
                    UnescapeCase{"ZeroEndsTheText", R"(ab\0cd)", "ab"},
                    UnescapeCase{"EscapedUBecomesPercentU", R"(\\u4e2d)", "中"_gbk},
                    // The second byte of this character is a backslash; it escapes nothing.
                    UnescapeCase{"TrailByteIsNoBackslash", "\x95\x5Cu4e2d", "\x95\x5Cu4e2d"},
                    UnescapeCase{"MarkerBecomesCrLf", "a{$}b", "a\r\nb"},
                    UnescapeCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<UnescapeCase>& param) { return param.param.name; });

// An odd last byte has no partner and is dropped. For "ab" and a backslash, 61 62 form the unit
// 6261 and the third byte goes, so the expected value is built from "ab" alone.
TEST(UnescapeTextFallback, ALineEndInsideTheLiteralGivesTheBytesReadAsUtf16) {
    // "a" LF "b": the unit 0A61 and a dropped odd byte; GBK cannot hold U+0A61.
    EXPECT_EQ(UnescapeText("a\nb"), "?");
    // A final backslash escapes the closing quote.
    EXPECT_EQ(UnescapeText("ab\\"), Utf16ToGbk("ab"));
}

TEST(Utf16BytesToText, ReadsLittleEndianUnits) {
    // FF FE is the byte order mark and yields no character; 2D 4E is the unit 4E2D.
    EXPECT_EQ(Utf16BytesToText(Bytes("\xFF\xFE\x2D\x4E", 4)), "中"_gbk);
    // The lengths are given because the literals hold zero bytes. Five bytes make two units and a
    // dropped odd byte; in the next case the zero unit ends the text before B.
    EXPECT_EQ(Utf16BytesToText(Bytes("A\0B\0C", 5)), "AB");
    EXPECT_EQ(Utf16BytesToText(Bytes("A\0\0\0B\0", 6)), "A");
    EXPECT_EQ(Utf16BytesToText(""), "");
}

}  // namespace
}  // namespace corvane
