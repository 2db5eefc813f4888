// The unattended mode of the real program, against the imitated document service and a real
// package served on loopback: the whole job without clicks, and its failures.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/archive_maker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/mock_services/mock_services.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The document the stock build carries the identifier of.
constexpr const char* kDocumentId = "CorvaneDemoDocument";
// The package file name of the stock build.
constexpr const char* kPackageName = "客户端.7z";
// The port the program's engine listens on.
constexpr std::uint16_t kEnginePort = 7022;

bool PortFree(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

class UnattendedTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(services.Start());
        settingsFile = dir.Write(
            "settings.ini", "docs.tencent=" + services.Origin() +
                                "\nnet.ipLookup=\nnet.timeServer=" + services.Origin() + "/\n");
    }

    // An engine the program left running ends about two seconds after it; the next run needs
    // its port.
    void TearDown() override {
        for (int i = 0; i < 200 && !PortFree(kEnginePort); ++i) {
            std::this_thread::sleep_for(50ms);
        }
    }

    // A package holding `program` (a shell script that leaves a mark) at `programPath`.
    std::string MakePackage(const std::string& programPath) {
        const fs::path tree = dir.path() / "tree";
        fs::create_directories((tree / programPath).parent_path());
        const std::string program = (tree / programPath).string();
        std::ofstream(program) << "#!/bin/sh\npwd > \"$CORVANE_TEST_MARK\"\n";
        chmod(program.c_str(), 0755);
        std::ofstream(tree / "data.bin") << std::string(300000, 'd');
        const std::string archive = dir.File("package.7z");
        EXPECT_TRUE(test::Run7zz({"a", "-t7z", "-bd", "-bso0", archive, tree.string() + "/."}));
        return test::ReadFile(archive);
    }

    test::ProgramResult RunUnattended(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {CORVANE_EXECUTABLE, "--unattended",      "--download-dir",
                                         dir.File("下载"),   "--install-dir",     dir.File("安装"),
                                         "--screenshots",    dir.File("pictures")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return test::RunProgram(argv,
                                {{"CORVANE_SETTINGS", settingsFile},
                                 {"XDG_DATA_HOME", dir.File("home")},
                                 {"CORVANE_TEST_MARK", dir.File("mark")},
                                 {"DISPLAY", std::nullopt},
                                 {"WAYLAND_DISPLAY", std::nullopt},
                                 {"QT_QPA_PLATFORM", std::nullopt}},
                                150s);
    }

    // The program is started detached: its mark comes a moment after the installer ends.
    std::string WaitForMark() {
        for (int i = 0; i < 100 && !fs::exists(dir.File("mark")); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(50ms);
        return test::ReadFile(dir.File("mark"));
    }

    test::TempDir dir;
    mock::MockServices services;
    std::string settingsFile;
};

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

// A share address with nothing behind it: the one-time check fails the download, and the run
// ends with the check's own texts instead of waiting for its limit.
TEST_F(UnattendedTest, AFailedDownloadEndsTheRunWithItsReason) {
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                          "/files/nothing.7z】\n主程序名称：【launch.sh】\n");

    test::ProgramResult result = RunUnattended();
    EXPECT_EQ(result.exitCode, 1);
    // The texts of the unknown size: the status line, the detail box with the ends of the
    // identifiers, and the publisher's page that a person would be sent to.
    EXPECT_NE(result.err.find("unattended install failed: 下载失败请重试或官网下载: "
                              "错误ID后8位：Document 地址ID后10位：nothing.7z"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("not opened in the unattended mode: https://corvane.example/"),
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
