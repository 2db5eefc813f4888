#include "core/text/base64.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Base64Encode, StandardAlphabetWithPadding) {
    const struct {
        Bytes input;
        Text expected;
    } cases[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
                 {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {Bytes("\xFB\xFF\x00", 3), "+/8A"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.input), c.expected);
    }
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

}  // namespace
}  // namespace corvane
