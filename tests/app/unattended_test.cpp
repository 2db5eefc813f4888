// The unattended mode of the real program, against the imitated document service and a real
// package served on loopback: the whole job without clicks, and its failures.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/app/unattended_fixture.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kDocumentId;
using test::kPackageName;
using test::UnattendedTest;

TEST_F(UnattendedTest, InstallsAndStartsTheProgramOfTheDocument) {
    services.SetFile("client.7z", MakePackage("Game Files/bin/launch.sh"));
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                          "/files/client.7z】\n公告自动展开：【否】\n"
                                          "主程序名称：【launch.sh】\n文件夹名称：【Game "
                                          "Files/bin】\n提示删除安装包：【否】\n");

    test::ProgramResult result = RunUnattended();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "/Game Files/bin\n");
    EXPECT_EQ(test::ReadFile(dir.path() / "安装" / "data.bin"), std::string(300000, 'd'));
    EXPECT_TRUE(fs::exists(dir.path() / "下载" / kPackageName));
    EXPECT_NE(result.out.find("started " + dir.File("安装") + "/Game Files/bin/launch.sh"),
              std::string::npos)
        << result.out;
    for (const char* picture : {"1-welcome.png", "2-directories.png", "3-downloading.png",
                                "4-installing.png", "5-finished.png"}) {
        EXPECT_GT(fs::file_size(dir.path() / "pictures" / picture), 1000u) << picture;
    }
    // Off screen the window cannot be translucent: it appears and goes without fading, and
    // without a warning for every step of a fade.
    EXPECT_EQ(result.err.find("opacity"), std::string::npos) << result.err;
}

TEST_F(UnattendedTest, TheDeleteQuestionKeepsThePackage) {
    services.SetFile("client.7z", MakePackage("launch.sh"));
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                          "/files/client.7z】\n主程序名称：【launch.sh】\n"
                                          "提示删除安装包：【是】\n");

    test::ProgramResult result = RunUnattended();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("安装已完成是否删除安装包？ -- answered no"), std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::exists(dir.path() / "下载" / kPackageName));
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "\n");
}

// A program the package does not hold is not started: the run fails and says so.
TEST_F(UnattendedTest, AProgramThatCannotStartFailsTheRun) {
    services.SetFile("client.7z", MakePackage("launch.sh"));
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                          "/files/client.7z】\n主程序名称：【missing.sh】\n");

    test::ProgramResult result = RunUnattended();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("unattended install failed: the installed program \"" +
                              dir.File("安装") + "/missing.sh\" could not be started"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::exists(dir.path() / "pictures" / "failed.png"));
}

// A share address with nothing behind it: the engine reports the missing resource, and the run
// ends with the failure display's texts at once, not after the one-time check 15 s in.
TEST_F(UnattendedTest, AFailedDownloadEndsTheRunWithItsReason) {
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                          "/files/nothing.7z】\n主程序名称：【launch.sh】\n");

    const auto started = std::chrono::steady_clock::now();
    test::ProgramResult result = RunUnattended();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(result.exitCode, 1);
    // The status line, and the detail box with the end of the identifier and the engine's
    // reason.
    EXPECT_NE(result.err.find("unattended install failed: 下载失败请重试或官网下载: "
                              "错误ID后8位：Document 提示：找不到资源"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir.File("mark")));
}

TEST_F(UnattendedTest, TheTimeLimitEndsTheRun) {
    services.SetFile("client.7z", MakePackage("launch.sh"));
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                          "/files/client.7z】\n主程序名称：【launch.sh】\n");

    test::ProgramResult result = RunUnattended({"--time-limit", "1"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("unattended install failed: the time limit of 1 s has passed"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir.File("mark")));
}

TEST(UnattendedArguments, MistakesAreRefusedBeforeAnythingRuns) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--unattended"}, "--unattended needs --download-dir and --install-dir"},
        {{"--unattended", "--download-dir", "/tmp/d"},
         "--unattended needs --download-dir and --install-dir"},
        {{"--unattended", "--download-dir"}, "--download-dir needs a value"},
        {{"--unattended", "--download-dir", "/d", "--install-dir", "/i", "--time-limit", "0"},
         "--time-limit needs a whole number of seconds above 0, not \"0\""},
        {{"--unattended", "--download-dir", "/d", "--install-dir", "/i", "--time-limit", "9x"},
         "--time-limit needs a whole number of seconds above 0, not \"9x\""},
        {{"--unattended", "--download-dir", "/d", "--install-dir", "/i", "--fast"},
         "unknown argument \"--fast\""},
        {{"--unattended", "--download-dir", "/d\xF0\x9F\x98\x80", "--install-dir", "/i"},
         "--download-dir: \"/d\xF0\x9F\x98\x80\" holds characters the program cannot use"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> argv = {CORVANE_EXECUTABLE};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ProgramResult result = test::RunProgram(argv, {}, 20s);
        EXPECT_EQ(result.exitCode, 2) << message;
        EXPECT_EQ(result.err, "corvane: " + message + " (see corvane --help)\n");
    }
}

}  // namespace
}  // namespace corvane
