#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/gzip_bomb.h"
#include "tests/support/recording_server.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "version.h"

namespace corvane {
namespace {

using test::RunProgram;

TEST(CommandLine, VersionAndHelp) {
    auto version = RunProgram({CORVANE_EXECUTABLE, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string(CORVANE_APP_ID) + " " + CORVANE_VERSION + "\n");

    auto help = RunProgram({CORVANE_EXECUTABLE, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("CORVANE_SETTINGS"), std::string::npos);
    EXPECT_NE(help.out.find("drive.123pan"), std::string::npos);
    EXPECT_NE(help.out.find("verify --install-dir DIR"), std::string::npos);

    auto unknown = RunProgram({CORVANE_EXECUTABLE, "--frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("--frobnicate"), std::string::npos);
}

TEST(CommandLine, VerifyAnswersWithoutSettingsAndGivesItsStatus) {
    test::TempDir dir;
    // A broken settings file does not matter: verify reads none.
    const std::string settings = dir.Write("bad.ini", "garbage\n");
    auto missing = RunProgram({CORVANE_EXECUTABLE, "verify", "--install-dir", dir.path().string()},
                              {{"CORVANE_SETTINGS", settings}});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("holds no record"), std::string::npos) << missing.err;

    std::filesystem::create_directories(dir.path() / ".corvane");
    dir.Write(".corvane/installed.json",
              R"({"format": 1, "package": {"digest": "", "size": 3, "etag": "", )"
              R"("lastModified": ""}, "files": [{"path": "a.txt", "size": 3, )"
              R"("crc32": "352441C2"}]})");
    auto missingFile =
        RunProgram({CORVANE_EXECUTABLE, "verify", "--install-dir", dir.path().string()});
    EXPECT_EQ(missingFile.exitCode, 1);
    EXPECT_EQ(missingFile.out, "missing: a.txt\n1 of 1 files are missing or damaged\n");
    dir.Write("a.txt", "abc");
    auto whole = RunProgram({CORVANE_EXECUTABLE, "verify", "--install-dir", dir.path().string()});
    EXPECT_EQ(whole.exitCode, 0) << whole.out << whole.err;
    EXPECT_EQ(whole.out, "all 1 files are whole\n");
}

// A command that reads the settings: the resolver of a drive that needs no service.
const std::vector<std::string> kResolve = {CORVANE_EXECUTABLE, "resolve",
                                           "\xE7\x9B\xB4\xE8\xBF\x9E",  // 直连
                                           "http://127.0.0.1:9/p.7z"};

TEST(CommandLine, BadSettingsFileStopsTheProgramBeforeAnythingRuns) {
    test::TempDir dir;
    std::string path = dir.Write("bad.ini", "docs.tencent=http://127.0.0.1:1\ngarbage\n");
    auto result = RunProgram(kResolve, {{"CORVANE_SETTINGS", path}});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "corvane: settings file " + path + ", line 2: expected key=value\n");

    auto missing = RunProgram(kResolve, {{"CORVANE_SETTINGS", dir.File("none.ini")}});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("none.ini: cannot be read"), std::string::npos);
}

TEST(CommandLine, UnusableSettingsStopTheStartBeforeTheWorkingFolderIsMade) {
    test::TempDir dir;
    const std::string notCertificates = dir.Write("notes.pem", "not a certificate\n");
    struct Case {
        std::string content;
        std::string message;  // after "settings file PATH"
    };
    const Case cases[] = {
        // A secret with a carriage return once got as far as starting the engine, which then
        // never answered, and the start ended deleting the working folder.
        {"engine.rpcSecret=s3cr\ret\n", ", line 1: engine.rpcSecret: holds a control character"},
        {"# ports\ndrive.feijipan=http://127.0.0.1:99999999\n",
         ", line 2: drive.feijipan: expected a port from 1 to 65535"},
        {"tls.caBundle=" + notCertificates + "\n",
         ", line 1: tls.caBundle: expected a file of PEM certificates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = dir.Write("bad.ini", c.content);
        const std::string home = dir.File("home");
        auto result = RunProgram({CORVANE_EXECUTABLE, "--unattended", "--download-dir",
                                  dir.File("dl"), "--install-dir", dir.File("games")},
                                 {{"CORVANE_SETTINGS", path}, {"XDG_DATA_HOME", home}});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err.rfind("corvane: settings file " + path + c.message, 0), 0u)
            << result.err;
        EXPECT_FALSE(std::filesystem::exists(home));
    }
}

// A certificate file that is a FIFO once held every start in its open: now the start stops at
// once with the file and the line named. The run is bounded so a hang fails instead of waiting.
TEST(CommandLine, ACertificateFifoStopsTheStartWithoutWaiting) {
    test::TempDir dir;
    const std::string fifo = dir.File("ca.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string path = dir.Write("fifo.ini", "tls.caBundle=" + fifo + "\n");
    const std::string home = dir.File("home");
    const std::vector<std::vector<std::string>> commands = {
        kResolve,
        {CORVANE_EXECUTABLE, "--unattended", "--download-dir", dir.File("dl"), "--install-dir",
         dir.File("games")}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[1]);
        auto result = RunProgram(command, {{"CORVANE_SETTINGS", path}, {"XDG_DATA_HOME", home}},
                                 std::chrono::seconds(20));
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "corvane: settings file " + path +
                                  ", line 1: tls.caBundle: expected a file of PEM certificates, "
                                  "not a FIFO: " +
                                  fifo + "\n");
    }
}

TEST(CommandLine, HelpAndVersionAnswerWhateverTheSettingsFile) {
    test::TempDir dir;
    const std::string files[] = {dir.Write("bad.ini", "garbage\n"), dir.File("none.ini")};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        auto version = RunProgram({CORVANE_EXECUTABLE, "--version"}, {{"CORVANE_SETTINGS", file}});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, std::string(CORVANE_APP_ID) + " " + CORVANE_VERSION + "\n");
        EXPECT_EQ(version.err, "");

        auto help = RunProgram({CORVANE_EXECUTABLE, "--help"}, {{"CORVANE_SETTINGS", file}});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, "");
        // The statuses the program ends with, each on a line of its own under the heading.
        const std::size_t heading = help.out.find("\nExit status:\n");
        ASSERT_NE(heading, std::string::npos) << help.out;
        for (const char* status : {"\n  0  success", "\n  1  failure", "\n  2  a mistake",
                                   "\n  3  --unattended while another copy"}) {
            EXPECT_NE(help.out.find(status, heading), std::string::npos) << status;
        }
        // The job log's folder, where support looks.
        EXPECT_NE(help.out.find("/" + std::string(CORVANE_APP_ID) + "/logs/"), std::string::npos)
            << help.out;
    }
}

TEST(CommandLine, AGzipBombKeepsThePeakMemorySmall) {
    // A share page of two gigabytes once inflated, two megabytes on the wire: the program
    // stops reading at the limit of a drive's reply and resolves as without a page.
    test::RecordingServer server;
    server.Reply("/share/bomb", {.headerLines = {"Content-Encoding: gzip"},
                                 .body = test::GzipOfZeros(std::uint64_t{2} << 30)});
    auto result = RunProgram({CORVANE_EXECUTABLE, "resolve", "亿方云", server.Url("/share/bomb")},
                             {}, std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              server.Url("/apps/files/download?file_id=&scenario=share&unique_name=bomb") + "\n");
    ASSERT_EQ(server.Requests().size(), 1u);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's shadow and quarantine take the program from 30 to 60 MB before
    // it fetches anything, and hold what it frees.
    constexpr long kLimitKilobytes = 160 * 1024;
#else
    constexpr long kLimitKilobytes = 100 * 1024;
#endif
    EXPECT_LT(result.peakKilobytes, kLimitKilobytes);
    RecordProperty("peak_kilobytes", std::to_string(result.peakKilobytes));
}

TEST(CommandLine, ResolveRunsTheDrivesResolver) {
    auto direct = RunProgram({CORVANE_EXECUTABLE, "resolve", "\xE7\x9B\xB4\xE8\xBF\x9E",  // 直连
                              "http://127.0.0.1:9/客户端.7z"});
    EXPECT_EQ(direct.exitCode, 0) << direct.err;
    EXPECT_EQ(direct.out, "http://127.0.0.1:9/客户端.7z\n");

    // The result is printed, and the status says it is no address.
    auto failed = RunProgram({CORVANE_EXECUTABLE, "resolve", "\xE7\x9B\xB4\xE8\xBF\x9E", "https"});
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    EXPECT_EQ(failed.out, "https\n");

    auto unknown = RunProgram({CORVANE_EXECUTABLE, "resolve", "nowhere", "x"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown drive \"nowhere\""), std::string::npos);
    EXPECT_EQ(RunProgram({CORVANE_EXECUTABLE, "resolve", "only-one"}).exitCode, 2);
}

}  // namespace
}  // namespace corvane
