// The unattended mode of the real program, against the imitated document service and a real
// package served on loopback: the whole job without clicks, and its failures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>

#include "tests/app/unattended_fixture.h"
#include "tests/support/recording_server.h"
#include "tests/support/stranger.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kDhtPort;
using test::kDocumentId;
using test::kListenPort;
using test::kPackageName;
using test::kRpcPort;
using test::UnattendedTest;

// Every file of a directory tree with its size, modification time and inode: what a second
// start would change if it touched the first one's working directory.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        if (lstat(it->path().c_str(), &info) == 0) {
            files[it->path().string()] =
                std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ino);
        }
    }
    return files;
}

TEST_F(UnattendedTest, InstallsAndStartsTheProgramOfTheDocument) {
    services.SetFile("client.7z", MakePackage("Game Files/bin/launch.sh"));
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                          "/files/client.7z】\n公告自动展开：【否】\n"
                                          "主程序名称：【launch.sh】\n文件夹名称：【Game "
                                          "Files/bin】\n提示删除安装包：【否】\n");
    // Another publisher's copy and the old layout's working directory (no marker of ours) in
    // the same data folder: closing on the finished page removes neither.
    dir.Write("home/corvane-other/datatemp/downloadconfig.ini", "another copy's");
    dir.Write("home/datatemp/downloadconfig.ini", "not ours");

    test::ProgramResult result = RunUnattended();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "/Game Files/bin\n");
    EXPECT_EQ(test::ReadFile(dir.path() / "home/corvane-other/datatemp/downloadconfig.ini"),
              "another copy's");
    EXPECT_EQ(test::ReadFile(dir.path() / "home/datatemp/downloadconfig.ini"), "not ours");
    EXPECT_EQ(test::ReadFile(dir.path() / "安装" / "data.bin"), std::string(300000, 'd'));
    EXPECT_TRUE(fs::exists(dir.path() / "下载" / kPackageName));
    EXPECT_NE(result.out.find("started " + dir.File("安装") + "/Game Files/bin/launch.sh"),
              std::string::npos)
        << result.out;
    // Scripts time the start by this line: it comes first, before any step of the job.
    EXPECT_EQ(result.out.find("corvane: window shown after "), 0u) << result.out;
    EXPECT_NE(result.out.find(" ms (platform offscreen)\n"), std::string::npos) << result.out;
    for (const char* picture : {"1-welcome.png", "2-directories.png", "3-downloading.png",
                                "4-installing.png", "5-finished.png"}) {
        EXPECT_GT(fs::file_size(dir.path() / "pictures" / picture), 1000u) << picture;
    }
    // Off screen the window cannot be translucent: it appears and goes without fading, and
    // without a warning for every step of a fade.
    EXPECT_EQ(result.err.find("opacity"), std::string::npos) << result.err;
}

// Without pictures the same job runs through, and nothing is pictured.
TEST_F(UnattendedTest, WithoutPicturesTheJobRunsThroughUnpictured) {
    services.SetFile("client.7z", MakePackage("launch.sh"));
    UseDocument(services.Origin() + "/files/client.7z");

    test::ProgramResult result = RunUnattended({}, {}, false);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "pictures"));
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

// Strangers on the ports the engine prefers, one answering like the engine and two silent:
// the job completes on other ports and none of them hears a thing. (A port someone else on
// the machine holds already is no stranger of ours; the job must complete all the same.)
TEST_F(UnattendedTest, StrangersOnThePreferredPortsHearNothing) {
    const auto impostor = test::TcpStranger(kRpcPort, true);
    const auto silent = test::TcpStranger(kListenPort, false);
    test::SocketStranger datagrams(test::SocketStranger::Kind::Udp, kDhtPort);
    if (impostor == nullptr) {
        std::cerr << "port " << kRpcPort << " is held elsewhere on this machine\n";
    }
    services.SetFile("client.7z", MakePackage("launch.sh"));
    UseDocument(services.Origin() + "/files/client.7z");

    test::ProgramResult result = RunUnattended();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "\n");
    for (const auto* stranger : {impostor.get(), silent.get()}) {
        if (stranger != nullptr) {
            EXPECT_EQ(stranger->Connections(), 0) << stranger->Port();
            EXPECT_TRUE(stranger->Requests().empty()) << stranger->Port();
        }
    }
    EXPECT_EQ(datagrams.Received(), 0u);
}

// A second start while the first one downloads: it asks the first to come to the front and
// ends at once, touching neither the first one's working directory nor its engine; the first
// goes on to the end.
TEST_F(UnattendedTest, ASecondStartLeavesTheFirstAlone) {
    test::RecordingServer files;
    // The package comes after a while, so the first start is still downloading meanwhile.
    files.Reply("/client.7z", {.body = MakePackage("launch.sh"), .delay = 4000ms});
    UseDocument(files.Url("/client.7z"));
    auto first = std::async(std::launch::async, [this] { return RunUnattended(); });
    ASSERT_TRUE(files.WaitForRequests(1, 60s));
    const auto before = Snapshot(WorkDir());
    ASSERT_FALSE(before.empty());

    const auto second = RunWindow(2s);
    EXPECT_FALSE(second.timedOut) << second.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(Snapshot(WorkDir()), before);
    // Nobody watches an unattended one: it ends with its own status and says why.
    const auto unattended = RunUnattended({}, {}, false);
    EXPECT_EQ(unattended.exitCode, 3) << unattended.err;
    EXPECT_NE(unattended.err.find("another copy of this program is running"), std::string::npos)
        << unattended.err;
    EXPECT_EQ(Snapshot(WorkDir()), before);

    const test::ProgramResult result = first.get();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "\n");
}

// The program holds its lock but cannot be reached (here the test holds the lock): a second
// unattended start says so with its own status and ends, without creating the working
// directory.
TEST_F(UnattendedTest, ASecondStartThatCannotReachTheFirstSaysSo) {
    fs::create_directories(DataFolder());
    const int lock = open((DataFolder() / (std::string(CORVANE_APP_ID) + ".lock")).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    UseDocument(services.Origin() + "/files/client.7z");

    const test::ProgramResult result = RunUnattended();
    close(lock);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("another copy of this program is running"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(WorkDir()));
    EXPECT_TRUE(services.Requests().empty());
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
