// The document's checksum field: what the engine is told, and what is ignored with a word to
// the publisher.

#include "core/config/file_checksum.h"

#include <gtest/gtest.h>

#include "core/config/online_document.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

// Parentheses are needed: braces would build a two-character string instead of 64 letters.
const std::string kSha256(64, 'a');

struct GoodCase {
    std::string field;
    DigestAlgorithm algorithm;
    std::string hex;     // as kept
    std::string option;  // as the engine gets it
};

TEST(FileChecksum, AcceptsTheFourAlgorithmsInEitherLetterCase) {
    // These are 32 digits: enough for md5 as they stand, and written twice they make the 64 of
    // sha-256.
    const std::string mixed = "0123456789ABCDEFabcdef0123456789";
    const GoodCase cases[] = {
        {"sha-256=" + kSha256, DigestAlgorithm::Sha256, kSha256, "sha-256=" + kSha256},
        {"sha-256=" + mixed + mixed, DigestAlgorithm::Sha256,
         "0123456789abcdefabcdef01234567890123456789abcdefabcdef0123456789",
         "sha-256=0123456789abcdefabcdef01234567890123456789abcdefabcdef0123456789"},
        {"sha-1=" + std::string(40, 'F'), DigestAlgorithm::Sha1, std::string(40, 'f'),
         "sha-1=" + std::string(40, 'f')},
        {"sha-512=" + std::string(128, '9'), DigestAlgorithm::Sha512, std::string(128, '9'),
         "sha-512=" + std::string(128, '9')},
        {"md5=" + mixed, DigestAlgorithm::Md5, "0123456789abcdefabcdef0123456789",
         "md5=0123456789abcdefabcdef0123456789"},
    };
    for (const GoodCase& c : cases) {
        const auto checksum = ParseFileChecksum(c.field);
        // Stops the test on failure, because the lines below dereference the optional.
        ASSERT_TRUE(checksum.has_value()) << c.field;
        EXPECT_EQ(checksum->algorithm, c.algorithm) << c.field;
        EXPECT_EQ(checksum->hex, c.hex);
        EXPECT_EQ(EngineChecksumOption(*checksum), c.option);
        // Parsing and problem reporting must agree: a field that parses has no problem text.
        EXPECT_EQ(FileChecksumProblem(c.field), "") << c.field;
    }
}

// Each malformed field is ignored, and its one line says why.
TEST(FileChecksum, IgnoresMalformedFieldsWithTheReason) {
    // The rows also fix the order of the checks: algorithm name, then digit count, then the digits
    // themselves. A trailing space after 64 digits is therefore reported as 65 digits, not as a
    // bad digit. Rows meant to fail as non-hexadecimal need the right length: 30 zeros plus one
    // Chinese character, two bytes in GBK, make 32, and so do the 14 characters up to the line
    // break plus 18 letters.
    const std::pair<std::string, std::string> cases[] = {
        {"sha-384=" + std::string(96, 'a'), "names no known algorithm"},
        {"SHA-256=" + kSha256, "names no known algorithm"},
        {"sha256=" + kSha256, "names no known algorithm"},
        {kSha256, "names no known algorithm"},
        {" sha-256=" + kSha256, "names no known algorithm"},
        {"=" + kSha256, "names no known algorithm"},
        {"sha-256=", "has 0 digits where sha-256 has 64"},
        {"sha-256=" + kSha256 + "0", "has 65 digits where sha-256 has 64"},
        {"sha-256=" + kSha256 + " ", "has 65 digits where sha-256 has 64"},
        {"sha-1=" + kSha256, "has 64 digits where sha-1 has 40"},
        {"md5=" + std::string(40, 'a'), "has 40 digits where md5 has 32"},
        {"sha-512=" + kSha256, "has 64 digits where sha-512 has 128"},
        {"sha-256=" + std::string(63, 'a') + "g", "is not hexadecimal"},
        {"sha-256=" + std::string(62, 'a') + "0x", "is not hexadecimal"},
        {"md5=" + std::string(30, '0') + "校"_gbk, "is not hexadecimal"},
        // Broken over lines, it is still named on one.
        {"md5=0123456789a??\n" + std::string(18, 'b'), "is not hexadecimal"},
        {"sha-1\n=" + std::string(40, 'a'), "names no known algorithm"},
    };
    for (const auto& [field, reason] : cases) {
        EXPECT_FALSE(ParseFileChecksum(field).has_value()) << field;
        const std::string problem = FileChecksumProblem(field);
        EXPECT_NE(problem.find(reason), std::string::npos) << field << ": " << problem;
        // The problem must stay a single line even when the field it quotes contains a line break.
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
        EXPECT_NE(problem.find("not checked"), std::string::npos) << problem;
    }
}

// An absent checksum is normal and stays silent, unlike "sha-256=", which names an algorithm
// without digits and is reported.
TEST(FileChecksum, EmptyFieldIsNoChecksumAndNoProblem) {
    EXPECT_FALSE(ParseFileChecksum("").has_value());
    EXPECT_EQ(FileChecksumProblem(""), "");
}

// A field of 100 KB is named by its beginning only.
TEST(FileChecksum, LongFieldIsNamedShortly) {
    const std::string field = "sha-256=" + std::string(100 * 1024, 'a');
    const std::string problem = FileChecksumProblem(field);
    // The count covers the whole field, 100 * 1024 = 102400 digits, although the message quotes
    // only its beginning.
    EXPECT_NE(problem.find("has 102400 digits"), std::string::npos);
    EXPECT_LT(problem.size(), 300u);
}

TEST(FileChecksum, ReadFromTheDocumentWithTheFieldRule) {
    // The page holds two checksum fields, and the first one wins; the later "md5=" must not
    // replace it. The digits are ASCII, so they can be joined to GBK text unchanged.
    const Text page =
        "网盘名称：【直连】 文件校验：【sha-256="_gbk + kSha256 + "】 文件校验：【md5=】"_gbk;
    const RemoteConfig remote = ReadRemoteConfig(page);
    // The reader returns the raw text between the brackets; splitting off the algorithm is left to
    // ParseFileChecksum.
    EXPECT_EQ(remote.fileChecksum, "sha-256=" + kSha256);
    EXPECT_EQ(remote.driveName, "直连"_gbk);
    // Without the closing bracket the field counts as empty, so a page cut off midway yields no
    // partial checksum. A page that lacks the field gives the same result.
    EXPECT_EQ(ReadRemoteConfig("文件校验：【sha-256=abc"_gbk).fileChecksum, "");
    EXPECT_EQ(ReadRemoteConfig("网盘名称：【直连】"_gbk).fileChecksum, "");
}

}  // namespace
}  // namespace corvane
