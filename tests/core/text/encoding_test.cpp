#include "core/text/encoding.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Encoding, ChineseTextBothWays) {
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文 in UTF-8
    const std::string gbk = "\xD6\xD0\xCE\xC4";           // 中文 in GBK
    const std::string utf16 = std::string("\x2D\x4E\x87\x65", 4);

    EXPECT_EQ(Utf8ToGbk(utf8), gbk);
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
    EXPECT_EQ(GbkToUtf16(gbk), utf16 + std::string(2, '\0'));
    EXPECT_EQ(Utf16ToGbk(utf16), gbk);
    EXPECT_EQ("中文"_gbk, gbk);
    EXPECT_EQ(Utf8ToGbk("plain ascii"), "plain ascii");
}

TEST(Encoding, EmptyAndZeroTerminatedInput) {
    EXPECT_EQ(Utf8ToGbk(""), "");
    EXPECT_EQ(GbkToUtf8(""), "");
    EXPECT_EQ(MultiByteToUtf16("", kCodePageGbk), "");
    EXPECT_EQ(Utf16ToMultiByte("", kCodePageUtf8), "");
    // Everything after the first zero byte (or zero unit) is ignored.
    EXPECT_EQ(Utf8ToGbk(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(Utf16ToGbk(std::string("a\0\0\0b\0", 6)), "a");
    EXPECT_EQ(MultiByteToUtf16(std::string("\0x", 2), kCodePageUtf8), "");
}

TEST(Encoding, CharactersGbkCannotHoldBecomeQuestionMarks) {
    // The Korean syllable U+D55C and an emoji outside the basic plane (U+1F600) have no
    // GBK form.
    EXPECT_EQ(Utf8ToGbk("a\xED\x95\x9C"
                        "b"),
              "a?b");
    EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80"
                        "b"),
              "a?b");
    // Invalid UTF-8 does not stop the conversion.
    EXPECT_EQ(Utf8ToGbk("a\xFF"
                        "b"),
              "a?b");
    // A GBK lead byte cut off at the end of the text.
    EXPECT_EQ(GbkToUtf8("a\xD6"), "a\xEF\xBF\xBD");
}

TEST(Encoding, Utf16RoundTripOfTheWholePlane) {
    // Every GBK two-byte character in the first lead-byte row survives both conversions.
    for (int trail = 0xA1; trail <= 0xFE; ++trail) {
        std::string gbk = {'\xB0', static_cast<char>(trail)};
        EXPECT_EQ(Utf16ToGbk(GbkToUtf16(gbk)), gbk) << trail;
        EXPECT_EQ(Utf8ToGbk(GbkToUtf8(gbk)), gbk) << trail;
    }
}

}  // namespace
}  // namespace corvane
