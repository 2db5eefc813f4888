#include "core/resolvers/feijipan_scheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"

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
    EXPECT_EQ(AesEncryptText(kFeijipanKey, Text(16, 'x'), HexCase::Lower).size(), 64u);
}

TEST(AesEncryptText, AnUnusableKeyGivesTheFailureText) {
    for (const char* key : {"", "short", "dingHao-disk-app!", "a 24-byte key is AES-192"}) {
        EXPECT_EQ(AesEncryptText(key, "1", HexCase::Upper), "JS代码运行失败"_gbk) << key;
    }
}

TEST(RandomText, DrawsTheCountFromTheSelectedClasses) {
    auto all = [](const Text& text, int (*test)(int)) {
        return std::all_of(text.begin(), text.end(),
                           [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
    };
    const Text uuid = RandomText(21);
    EXPECT_EQ(uuid.size(), 21u);
    EXPECT_TRUE(all(uuid, isdigit));
    EXPECT_NE(RandomText(21), uuid);
    EXPECT_EQ(RandomText(0), "");
    EXPECT_EQ(RandomText(-3), "");
    EXPECT_TRUE(all(RandomText(200, kRandomLower), islower));
    EXPECT_TRUE(all(RandomText(200, kRandomUpper), isupper));
    const Text punctuation = RandomText(400, kRandomPunctuation);
    EXPECT_TRUE(std::all_of(punctuation.begin(), punctuation.end(), [](char c) {
        return c == ' ' || std::ispunct(static_cast<unsigned char>(c));
    }));
    const Text mixed = RandomText(400, kRandomDigits | kRandomUpper);
    EXPECT_TRUE(all(mixed, isalnum));
    EXPECT_FALSE(all(mixed, isdigit));
}

TEST(ResponseHeaderValue, TakesTheFirstLineBeginningWithTheName) {
    const struct {
        Text headers;
        Text expected;
    } cases[] = {
        {"HTTP/1.1 302 Found\r\nLocation: http://h/f?a=1\r\nServer: x\r\n\r\n", "http://h/f?a=1"},
        {"HTTP/1.1 302 Found\r\nlocation: http://h/f\r\n\r\n", ""},
        {"Location: a\r\nLocation: b\r\n", "a"},
        {"Location: a Location: b\r\n", "b"},
        {"Locationx: a\r\n", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResponseHeaderValue(c.headers, "Location"), c.expected) << c.headers;
    }
}

class ZoneTest : public testing::Test {
  protected:
    void TearDown() override { tzset(); }
};

TEST_F(ZoneTest, LocalTimestampCountsFromEightOClockLocalTime) {
    const auto at = [](long long seconds, int millis) {
        return std::chrono::system_clock::time_point{std::chrono::seconds{seconds} +
                                                     std::chrono::milliseconds{millis}};
    };
    const struct {
        const char* zone;
        std::chrono::system_clock::time_point now;
        Text expected;
    } cases[] = {
        {"CST-8", at(1700000000, 123), "1700000000123"},
        {"CST-8", at(1700000000, 7), "1700000000007"},
        {"UTC0", at(1700000000, 500), "1699971200500"},
        {"EST5", at(1700000000, 0), "1699953200000"},
        // Short values are filled up to 13 digits.
        {"CST-8", at(5, 42), "5042000000000"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv zone("TZ", c.zone);
        tzset();
        EXPECT_EQ(LocalTimestampMs(c.now), c.expected) << c.zone;
    }
}

}  // namespace
}  // namespace corvane
