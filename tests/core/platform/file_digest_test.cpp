// File digests against the published test vectors and against the system's own digest tools on
// a file of many blocks, with the progress they report and a cancel from another thread.

#include "core/platform/file_digest.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/text/encoding.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

struct Vector {
    DigestAlgorithm algorithm;
    const char* tool;  // the coreutils program that computes the same digest
    const char* empty;
    const char* abc;
};

const Vector kVectors[] = {
    {DigestAlgorithm::Md5, "md5sum", "d41d8cd98f00b204e9800998ecf8427e",
     "900150983cd24fb0d6963f7d28e17f72"},
    {DigestAlgorithm::Sha1, "sha1sum", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestAlgorithm::Sha256, "sha256sum",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::Sha512, "sha512sum",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877e"
     "ec2f63b931bd47417a81a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
};

class FileDigestTest : public testing::TestWithParam<Vector> {
  protected:
    test::TempDir dir;
};

TEST_P(FileDigestTest, PublishedVectors) {
    const Vector& v = GetParam();
    EXPECT_EQ(DigestHexLength(v.algorithm), std::string(v.empty).size());
    for (const auto& [content, expected] :
         {std::pair<std::string, const char*>{"", v.empty}, {"abc", v.abc}}) {
        const std::string path = dir.Write("vector", content);
        FileDigest digest(v.algorithm);
        const FileDigest::Result result = digest.Compute(Utf8ToGbk(path));
        EXPECT_EQ(result.outcome, FileDigest::Outcome::Done);
        EXPECT_EQ(result.hex, expected) << "content \"" << content << "\"";
    }
}

// A file of several blocks and a ragged end, under a Chinese name, against the system's tool:
// every block reaches the digest once, in order, and the progress climbs to the size.
TEST_P(FileDigestTest, ManyBlocksMatchTheSystemTool) {
    const Vector& v = GetParam();
    std::string content(3 * 65536 + 12345, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 131 + i / 4099) % 251);
    }
    const std::string path = dir.Write("\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.7z", content);
    const test::ProgramResult tool = test::RunProgram({v.tool, "-b", path});
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    const std::string expected = tool.out.substr(0, tool.out.find(' '));
    ASSERT_EQ(expected.size(), DigestHexLength(v.algorithm));

    FileDigest digest(v.algorithm, 65536);
    std::vector<std::uint64_t> reports;
    const FileDigest::Result result =
        digest.Compute(Utf8ToGbk(path), [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_EQ(total, content.size());
            reports.push_back(done);
        });
    EXPECT_EQ(result.outcome, FileDigest::Outcome::Done);
    EXPECT_EQ(result.hex, expected);
    EXPECT_EQ(reports, (std::vector<std::uint64_t>{65536, 2 * 65536, 3 * 65536, content.size()}));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, FileDigestTest, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& param) {
                             return std::string(param.param.tool);
                         });

TEST(FileDigest, CancelStopsWithinOneBlock) {
    test::TempDir dir;
    const std::string path = dir.Write("big", std::string(64 * 4096, 'x'));
    FileDigest digest(DigestAlgorithm::Sha256, 4096);
    int blocks = 0;
    const FileDigest::Result result =
        digest.Compute(Utf8ToGbk(path), [&](std::uint64_t, std::uint64_t) {
            if (++blocks == 3) {
                // As the window does from its own thread when it goes.
                std::thread([&digest] { digest.Cancel(); }).join();
            }
        });
    EXPECT_EQ(result.outcome, FileDigest::Outcome::Cancelled);
    EXPECT_EQ(result.hex, "");
    EXPECT_EQ(blocks, 3);
    // Once cancelled, it stays so.
    EXPECT_EQ(digest.Compute(Utf8ToGbk(path)).outcome, FileDigest::Outcome::Cancelled);
}

TEST(FileDigest, UnreadableFilesFail) {
    test::TempDir dir;
    for (const std::string& path : {dir.File("missing"), dir.path().string()}) {
        FileDigest digest(DigestAlgorithm::Md5);
        const FileDigest::Result result = digest.Compute(Utf8ToGbk(path));
        EXPECT_EQ(result.outcome, FileDigest::Outcome::Failed) << path;
        EXPECT_EQ(result.hex, "");
    }
}

}  // namespace
}  // namespace corvane
