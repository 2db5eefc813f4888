#include "core/config/document_id.h"

#include <gtest/gtest.h>

#include "core/text/encoding.h"

namespace corvane {
namespace {

TEST(Md5Hex, KnownDigests) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DocumentAddress, TagIsCharactersThreeToElevenOfTheDigestInUpperCase) {
    DocumentIdKey key{"abc", 0x5A};
    // md5("abc") = 900150983cd24fb0...; characters 3 to 11 are "0150983cd".
    EXPECT_EQ(DocumentIdCheckTag(key), "0150983CD");
    // "A" (0x41) xor 0x5A = 0x1B.
    EXPECT_EQ(EncodeDocumentAddress("A", key), "1B0150983CD");
    EXPECT_EQ(DecodeDocumentAddress("1B0150983CD", key), "A");
}

TEST(DocumentAddress, RoundTripsAndRejectsWrongTags) {
    const DocumentIdKey key = BuildDocumentIdKey();
    EXPECT_EQ(key.passphrase.size(), 15u);  // twelve characters, three of them Chinese
    const std::string ids[] = {"DWExampleDoc123", "中文文档id"_gbk, "a", "x y&z=1"};
    for (const std::string& id : ids) {
        std::string stored = EncodeDocumentAddress(id, key);
        EXPECT_EQ(stored.size(), id.size() * 2 + 9);
        EXPECT_EQ(DecodeDocumentAddress(stored, key), id);
    }
    std::string stored = EncodeDocumentAddress("doc", key);
    std::string wrongTag = stored;
    wrongTag.back() = wrongTag.back() == '0' ? '1' : '0';
    EXPECT_EQ(DecodeDocumentAddress(wrongTag, key), "");
    // Lower case is a different tag: the comparison is exact.
    std::string lower = stored;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(DecodeDocumentAddress(lower, key), "");
    EXPECT_EQ(DecodeDocumentAddress(stored.substr(stored.size() - 8), key), "");
    EXPECT_EQ(DecodeDocumentAddress("", key), "");
    // Only the tag: a valid but empty identifier.
    EXPECT_EQ(DecodeDocumentAddress(DocumentIdCheckTag(key), key), "");
    // Another build's key does not open this build's value.
    EXPECT_EQ(DecodeDocumentAddress(stored, DocumentIdKey{key.passphrase + "x", key.mask}), "");
}

}  // namespace
}  // namespace corvane
