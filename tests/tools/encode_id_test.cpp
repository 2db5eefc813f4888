/*
 * Runs two command-line tools as separate processes and checks their output, exit codes and error
 * text, using the program's own decoder to confirm that the encoding tool agrees with it.
 */
#include <gtest/gtest.h>

#include "core/config/document_id.h"
#include "core/text/encoding.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::RunProgram;

TEST(EncodeIdTool, ItsOutputDecodesInTheProgram) {
    // The second value mixes multi-byte characters with ASCII, so it also shows that the text is
    // carried as GBK.
    for (const std::string utf8 : {"DWExampleDoc123", "\xE4\xB8\xAD\xE6\x96\x87id"}) {
        auto result = RunProgram({CORVANE_ENCODE_ID, utf8});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_FALSE(result.out.empty());
        ASSERT_EQ(result.out.back(), '\n');
        // Drops the newline just checked, since it is not part of the encoded text.
        std::string carried = result.out.substr(0, result.out.size() - 1);
        EXPECT_EQ(DecodeDocumentAddress(carried, BuildDocumentIdKey()), Utf8ToGbk(utf8));
    }
    EXPECT_EQ(RunProgram({CORVANE_ENCODE_ID}).exitCode, 2);
    EXPECT_EQ(RunProgram({CORVANE_ENCODE_ID, ""}).exitCode, 2);
}

TEST(MakeBlockTool, RefusesABrokenLineNamingIt) {
    test::TempDir dir;
    std::string broken = dir.Write("broken.txt", "下载器标题<标题>下载器标题\n下载地址<x>错\n");
    auto refused = RunProgram({CORVANE_MAKE_BLOCK, broken, dir.File("broken.cpp")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("broken.txt, line 2: expected key<value>key"), std::string::npos)
        << refused.err;
}

}  // namespace
}  // namespace corvane
