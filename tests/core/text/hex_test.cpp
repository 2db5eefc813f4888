#include "core/text/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace corvane {
namespace {

TEST(HexToBytes, PairsSkipsAndTrailingCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"41", "A"},
        {"4142", "AB"},
        {"6a6B", "jk"},
        {"414", std::string("AB", 1) + "\x04"},  // a single trailing character is a byte too
        {"4G", "\x04"},                          // a non-digit is skipped within its pair
        {"ZZ41", std::string("\0A", 2)},         // a pair of non-digits makes a zero byte
        {"D6D0", "\xD6\xD0"},
    };
    for (const auto& [hex, bytes] : cases) {
        EXPECT_EQ(HexToBytes(hex), bytes) << hex;
    }
}

}  // namespace
}  // namespace corvane
