/*
 * Pins AesEncryptText to known AES-128-ECB results in both hex cases, and to one fixed failure
 * text for keys that are not 16 bytes long.
 */
#include "core/text/aes.h"

#include <gtest/gtest.h>

#include "core/text/encoding.h"

namespace corvane {
namespace {

constexpr const char* kFeijipanKey = "dingHao-disk-app";
constexpr const char* kIlanzouKey = "lanZouY-disk-app";

struct AesCase {
    const char* key;
    Text plaintext;
    HexCase hexCase;
    Text expected;
};

// Expected values made with "openssl enc -aes-128-ecb -K <key as hex>".
TEST(AesEncryptText, MatchesAes128EcbWithPkcs7) {
    const AesCase cases[] = {
        {kFeijipanKey, "", HexCase::Upper, "29DE3C08240DC9CEAB77F7F656CBBA23"},
        {kFeijipanKey, "1700000000000", HexCase::Upper, "FFF653EA6768A22EAB8CEA3D83A8693C"},
        {kIlanzouKey, "1700000000000", HexCase::Lower, "6e34576a3615fb11ef81f07a050bb9a3"},
        // The plaintext is encrypted as UTF-8.
        {kFeijipanKey, "中|7"_gbk, HexCase::Upper, "A53702AF5E4AC155E5E6651866BD9AA4"},
    };
    for (const AesCase& c : cases) {
        EXPECT_EQ(AesEncryptText(c.key, c.plaintext, c.hexCase), c.expected) << c.plaintext;
    }
    // Sixteen bytes fill one block exactly, so PKCS#7 adds a whole block of padding: 32 bytes, or
    // 64 hex digits.
    EXPECT_EQ(AesEncryptText(kFeijipanKey, Text(16, 'x'), HexCase::Lower).size(), 64u);
}

TEST(AesEncryptText, AnUnusableKeyGivesTheFailureText) {
    // The lengths are 0, 5, 17 and 24 bytes. The last is a valid AES key size, yet it is refused
    // too.
    for (const char* key : {"", "short", "dingHao-disk-app!", "a 24-byte key is AES-192"}) {
        EXPECT_EQ(AesEncryptText(key, "1", HexCase::Upper), "JS代码运行失败"_gbk) << key;
    }
}

}  // namespace
}  // namespace corvane
