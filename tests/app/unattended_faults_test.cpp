// Faults the unattended run of the real program meets: packages that cannot be installed, an
// engine that does not start, and decoration hosts that never answer. Every failure ends the
// run at once with the texts of the display, nothing is handed to the desktop, and a slow
// picture, music or address-lookup host does not stop the job.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/app/unattended_fixture.h"
#include "tests/support/archive_maker.h"
#include "tests/support/package_server.h"
#include "tests/support/recording_server.h"
#include "tests/support/script_file.h"
#include "tests/support/zip_maker.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kDocumentId;
using test::kPackageName;
using test::UnattendedTest;

std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// A desktop that records what it is asked to open, first on the program's PATH.
std::map<std::string, std::optional<std::string>> RecordingDesktop(const test::TempDir& dir) {
    test::WriteScript(dir.File("desktop/xdg-open"),
                      "printf '%s\\n' \"$1\" >> '" + dir.File("desktop-opened") + "'\n");
    return {{"PATH", dir.File("desktop") + ":" + std::getenv("PATH")}};
}

// The engine the program started from its working directory, found by its executable; 0 while
// there is none.
pid_t EngineOf(const fs::path& workDir) {
    const fs::path engine = workDir / "aria2c";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code linkError;
        if (fs::read_symlink(entry.path() / "exe", linkError) == engine) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

struct BrokenPackage {
    const char* name;
    // The bytes served as the package, made from a good 7z package.
    std::string (*make)(const std::string& good, const test::TempDir& dir);
    const char* escapee;  // a path beside the install directory that must not appear, or ""
};

void PrintTo(const BrokenPackage& c, std::ostream* out) {
    *out << c.name;
}

class InstallFailureTest : public UnattendedTest,
                           public testing::WithParamInterface<BrokenPackage> {};

// The download completes, the extraction fails: the run ends at once with the failed display's
// texts instead of waiting for its limit, and the package stays for a manual try.
TEST_P(InstallFailureTest, EndsTheRunWithTheFailedDisplay) {
    const BrokenPackage& c = GetParam();
    const std::string package = c.make(MakePackage("launch.sh"), dir);
    services.SetFile("client.7z", package);
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                          "/files/client.7z】\n主程序名称：【launch.sh】\n");

    const auto started = std::chrono::steady_clock::now();
    test::ProgramResult result = RunUnattended({"--time-limit", "600"}, RecordingDesktop(dir));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find(
                  "unattended install failed: 安装失败了请手动解压吧: 安装失败了请手动解压吧"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir.File("desktop-opened")));
    EXPECT_FALSE(fs::exists(dir.File("mark")));
    EXPECT_TRUE(fs::exists(dir.path() / "pictures" / "failed.png"));
    // The package stays as it was served, for a person to try by hand.
    EXPECT_EQ(Sha256(test::ReadFile(dir.path() / "下载" / kPackageName)), Sha256(package));
    if (*c.escapee != '\0') {
        EXPECT_FALSE(fs::exists(dir.path() / c.escapee));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, InstallFailureTest,
    testing::Values(
        BrokenPackage{"Damaged",
                      [](const std::string& good, const test::TempDir&) {
                          std::string bad = good;
                          for (std::size_t i = bad.size() / 3; i < bad.size() * 2 / 3; i += 97) {
                              bad[i] = static_cast<char>(~bad[i]);
                          }
                          return bad;
                      },
                      ""},
        BrokenPackage{"EntryLeavingTheDirectory",
                      [](const std::string&, const test::TempDir& dir) {
                          const std::string path = dir.File("escaping.7z");
                          EXPECT_TRUE(
                              test::WriteArchive(path, "7z",
                                                 {test::FileEntry("launch.sh", "#!/bin/sh\n"),
                                                  test::FileEntry("../escaped.txt", "outside")}));
                          return test::ReadFile(path);
                      },
                      "escaped.txt"},
        // What a server announcing a length 1000 bytes short leaves: the engine stops there.
        BrokenPackage{
            "ThousandBytesShort",
            [](const std::string&, const test::TempDir& dir) {
                const std::string path = dir.File("large.7z");
                test::WriteRandomFile(dir.File("noise.bin"), 1 << 20, 7);
                EXPECT_TRUE(test::WriteArchive(
                    path, "7z",
                    {test::FileEntry("launch.sh", "#!/bin/sh\n"),
                     test::FileEntry("noise.bin", test::ReadFile(dir.File("noise.bin")))}));
                const std::string whole = test::ReadFile(path);
                EXPECT_GT(whole.size(), 1u << 20);
                return whole.substr(0, whole.size() - 1000);
            },
            ""},
        BrokenPackage{
            "MebibyteOfZeros",
            [](const std::string&, const test::TempDir&) { return std::string(1048576, '\0'); },
            ""}),
    [](const testing::TestParamInfo<BrokenPackage>& param) { return param.param.name; });

// The engine cannot start: the fatal message goes to standard error, the publisher's page is
// only named, and the run ends as failed.
TEST_F(UnattendedTest, AFatalEngineStartHandsNothingToTheDesktop) {
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                          "/files/client.7z】\n");
    // An engine archive left by an earlier start is used as it is: this one holds no engine.
    fs::create_directories(WorkDir());
    ASSERT_TRUE(test::MakeZip((WorkDir() / "Aria2.zip").string(), {{"aria2.session", "", 0}}));
    // Another publisher's copy and the working directory of the old layout (no marker of ours)
    // share the data folder.
    dir.Write("home/corvane-other/datatemp/downloadconfig.ini", "another copy's");
    dir.Write("home/datatemp/downloadconfig.ini", "not ours");

    const auto started = std::chrono::steady_clock::now();
    test::ProgramResult result = RunUnattended({}, RecordingDesktop(dir));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("corvane: message \"提示\": 下载引擎加载失败请重试"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("not opened in the unattended mode: https://corvane.example/"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("unattended install failed: the startup ended the program"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir.File("desktop-opened")));
    // The next start extracts everything afresh; only this copy's working directory went.
    EXPECT_FALSE(fs::exists(WorkDir()));
    EXPECT_EQ(test::ReadFile(dir.path() / "home/corvane-other/datatemp/downloadconfig.ini"),
              "another copy's");
    EXPECT_EQ(test::ReadFile(dir.path() / "home/datatemp/downloadconfig.ini"), "not ours");
}

enum class Decoration { Picture, Music, AddressLookup };

class SlowDecorationTest : public UnattendedTest, public testing::WithParamInterface<Decoration> {};

// A host that never answers for the window's picture, its music or the address lookup costs
// the start its own limit, not the program: the job goes to its end.
TEST_P(SlowDecorationTest, DoesNotEndTheStart) {
    test::RecordingServer slow;
    slow.Reply("/slow", {.silent = true});
    std::string document = "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                           "/files/client.7z】\n主程序名称：【launch.sh】\n";
    switch (GetParam()) {
        case Decoration::Picture:
            document += "img：【" + slow.Url("/slow") + "】\n";
            break;
        case Decoration::Music:
            document += "Bgm：【" + slow.Url("/slow") + "】\n";
            break;
        case Decoration::AddressLookup:
            WriteSettings("net.ipLookup=" + slow.Url("/slow") + "\n");
            break;
    }
    services.SetFile("client.7z", MakePackage("launch.sh"));
    services.SetDocument(kDocumentId, document);

    const auto started = std::chrono::steady_clock::now();
    test::ProgramResult result = RunUnattended();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "\n");
    EXPECT_EQ(result.err.find("获取云端数据失败"), std::string::npos) << result.err;
    // The host was asked and waited for, as long as the limit, no longer.
    EXPECT_TRUE(slow.WaitForRequests(1, 1s));
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 60s);
}

std::string DecorationName(const testing::TestParamInfo<Decoration>& param) {
    static const char* const kNames[] = {"Picture", "Music", "AddressLookup"};
    return kNames[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Hosts, SlowDecorationTest,
                         testing::Values(Decoration::Picture, Decoration::Music,
                                         Decoration::AddressLookup),
                         DecorationName);

// The engine is killed in the middle of the download: the program starts another, which
// resumes the package, and the run installs and starts the program as usual.
TEST_F(UnattendedTest, SurvivesAKilledEngine) {
    // Noise that does not compress makes the package take a few seconds at the server's pace.
    fs::create_directories(dir.path() / "tree");
    test::WriteRandomFile((dir.path() / "tree" / "noise.bin").string(), 4 << 20, 11);
    const std::string package = MakePackage("launch.sh");
    ASSERT_GT(package.size(), 4u << 20);
    test::PackageServer server(package, "/client.7z", {.bytesPerSecond = 1 << 20});
    UseDocument(server.Url());

    auto run = std::async(std::launch::async, [this] { return RunUnattended(); });
    bool killed = false;
    for (int i = 0; i < 600 && !killed; ++i) {
        if (server.BytesSent() >= package.size() / 4) {
            const pid_t engine = EngineOf(WorkDir());
            killed = engine > 0 && kill(engine, SIGKILL) == 0;
        }
        if (!killed) {
            std::this_thread::sleep_for(50ms);
        }
    }
    const test::ProgramResult result = run.get();
    ASSERT_TRUE(killed);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "\n");
    // The package was not fetched all over again.
    EXPECT_LT(server.BytesSent(), package.size() * 3 / 2);
}

// The first source's share is still listed but the drive refuses its download; the backup
// source's package completes and is installed. The document, the first resolution, the refused
// download, the second resolution and the second download come in that order.
TEST_F(UnattendedTest, ARefusedShareGivesWayToTheBackupSource) {
    services.SetFile("client.7z", MakePackage("launch.sh"));
    ASSERT_TRUE(services.AddShare("chaoxing", "111", "withdrawn.7z", "encA"));
    ASSERT_TRUE(services.AddShare("chaoxing", "222", "client.7z", "encB"));
    services.RefuseFile("withdrawn.7z");
    WriteSettings("drive.chaoxing=" + services.Origin() + "\n");
    services.SetDocument(kDocumentId,
                         "网盘名称：【超星云】\n分享地址：【111】\n网盘token：【encA】\n"
                         "网盘名称2：【超星云】\n分享地址2：【222】\n网盘token2：【encB】\n"
                         "主程序名称：【launch.sh】\n提示删除安装包：【否】\n");

    const test::ProgramResult result = RunUnattended();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "\n");
    EXPECT_NE(result.out.find("corvane: 正在切换备用线路2\n"), std::string::npos) << result.out;
    EXPECT_GT(fs::file_size(dir.path() / "pictures" / "3-switching.png"), 1000u);

    // Each step once, a download's range requests counted as one.
    std::vector<std::string> steps;
    for (const mock::RecordedRequest& request : services.Requests()) {
        std::string step;
        if (request.path == "/dop-api/opendoc") {
            step = "document";
        } else if (request.path == "/download/downloadFileV2") {
            step = "resolve " + request.query.substr(0, request.query.find('&'));
        } else if (request.path.rfind("/files/", 0) == 0) {
            step = "download " + request.path.substr(7);
        }
        if (!step.empty() && (steps.empty() || steps.back() != step)) {
            steps.push_back(step);
        }
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"document", "resolve fleid=111", "download withdrawn.7z",
                                        "resolve fleid=222", "download client.7z"}));
}

}  // namespace
}  // namespace corvane
