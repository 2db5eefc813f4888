#include "core/platform/desktop_launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/text/encoding.h"
#include "tests/support/script_file.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::WriteScript;

// The content of a file a started program writes, once it is complete (the program writes a
// final "end" line), or "" after the time limit.
std::string AwaitRecord(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Opened afresh each round: until the script has created the file, the failed open simply
        // reads as empty.
        std::ifstream in(path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.ends_with("end\n")) {
            return content;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST(OpenWithDefaultHandler, HandsTheAddressToXdgOpenAsOneArgument) {
    TempDir dir;
    std::string record = dir.File("record.txt");
    // Only shell builtins are used, because PATH will hold nothing but this folder.
    WriteScript(dir.File("bin/xdg-open"),
                "{ echo \"$#\"; printf '%s\\n' \"$1\"; echo end; } > '" + record + "'\n");
    ScopedEnv path("PATH", dir.File("bin").c_str());

    Text address = "http://127.0.0.1:9/页面?a=1&b=$(id) x"_gbk;
    ASSERT_TRUE(OpenWithDefaultHandler(address));
    // The count of 1 shows that the space split nothing, "$(id)" arrives unexpanded, and the GBK
    // address comes out as UTF-8.
    EXPECT_EQ(AwaitRecord(record), "1\nhttp://127.0.0.1:9/页面?a=1&b=$(id) x\nend\n");
}

TEST(OpenWithDefaultHandler, FalseWithoutAHandler) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path().string().c_str());
    EXPECT_FALSE(OpenWithDefaultHandler("http://127.0.0.1/"));
    EXPECT_FALSE(OpenWithDefaultHandler(""));
}

}  // namespace
}  // namespace corvane
