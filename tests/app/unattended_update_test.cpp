// The real program started again over its own installation, in the unattended mode: a current
// installation only starts the program; an update killed while it fetches leaves the old
// version whole (corvane verify says so), and the next start brings the tree to the new one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/app/unattended_fixture.h"
#include "tests/support/archive_maker.h"
#include "tests/support/game_tree.h"
#include "tests/support/package_server.h"
#include "tests/support/payload.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kDocumentId;
using test::kPackageName;
using test::UnattendedTest;

class UnattendedUpdateTest : public UnattendedTest {
  protected:
    // v1 and v2 of a game, as 7z packages of a block per file: v2 changes a large data file and
    // the start script and adds a file.
    void MakeVersions() {
        for (const fs::path& tree : {v1, v2}) {
            test::PutFile(tree, "launch.sh", "#!/bin/sh\npwd > \"$CORVANE_TEST_MARK\"\n");
            chmod((tree / "launch.sh").c_str(), 0755);
            for (int i = 0; i < 12; ++i) {
                test::PutFile(tree, "data/part" + std::to_string(i) + ".bin",
                              test::RandomBytes(400000, i));
            }
        }
        test::PutFile(v2, "data/part3.bin", test::RandomBytes(1500000, 333));
        test::PutFile(v2, "data/new.bin", test::RandomBytes(200000, 99));
        for (const fs::path& tree : {v1, v2}) {
            ASSERT_TRUE(test::Run7zz({"a", "-t7z", "-mx=1", "-ms=off", "-bd", "-bso0",
                                      Packed(tree).string(), tree.string() + "/."}));
        }
    }
    fs::path Packed(const fs::path& tree) const {
        return dir.path() / (tree.filename().string() + ".7z");
    }

    void Serve(const fs::path& tree, const std::string& etag, std::uint64_t bytesPerSecond,
               const std::string& checksum = {}) {
        server = std::make_unique<test::PackageServer>(
            test::ReadFile(Packed(tree)), "/client.7z",
            test::PackageServer::Options{.bytesPerSecond = bytesPerSecond, .etag = etag});
        services.SetDocument(kDocumentId,
                             "网盘名称：【直连】\n分享地址：【" + server->Url() +
                                 "】\n主程序名称：【launch.sh】\n提示删除安装包：【否】\n" +
                                 (checksum.empty() ? "" : "文件校验：【" + checksum + "】\n"));
    }

    // The first installation, whole, as any start makes it; the user's file beside it.
    void InstallV1(const std::string& checksum = {}) {
        Serve(v1, "\"v1\"", 0, checksum);
        const test::ProgramResult result = RunUnattended({}, {}, false);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        ASSERT_EQ(WaitForMark(), install.string() + "\n");
        ASSERT_TRUE(fs::exists(install / ".corvane/installed.json"));
        test::PutFile(install, "saves/user.sav", "the user's own");
        fs::remove(dir.File("mark"));
    }

    test::ProgramResult Verify() {
        return test::RunProgram({CORVANE_EXECUTABLE, "verify", "--install-dir", install.string()},
                                {{"CORVANE_SETTINGS", settingsFile}});
    }

    fs::path v1 = dir.path() / "v1";
    fs::path v2 = dir.path() / "v2";
    fs::path install = dir.path() / "安装";
    std::unique_ptr<test::PackageServer> server;
};

// The document's digest is the recorded one: no byte of the package is asked for, the program
// is started and the run ends with 0.
TEST_F(UnattendedUpdateTest, ACurrentInstallationOnlyStartsTheProgram) {
    MakeVersions();
    InstallV1("sha-256=" + test::Sha256Hex(test::ReadFile(Packed(v1))));
    Serve(v1, "\"v1\"", 0, "sha-256=" + test::Sha256Hex(test::ReadFile(Packed(v1))));

    const test::ProgramResult result = RunUnattended({}, {}, false);

    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), install.string() + "\n");
    EXPECT_NE(result.out.find("started " + install.string() + "/launch.sh"), std::string::npos)
        << result.out;
    EXPECT_TRUE(server->RequestRanges().empty());
    EXPECT_EQ(server->BytesSent(), 0u);
    test::ExpectSameTree(test::GameTree(install), test::GameTree(v1));
}

// The program is killed (SIGKILL) while the update fetches v2's changed blocks from a slow
// server: the old version is whole by its record. The next start finishes the job in place.
TEST_F(UnattendedUpdateTest, AnUpdateKilledWhileFetchingLeavesV1AndTheNextStartMakesV2) {
    MakeVersions();
    InstallV1();
    const std::string v1Package = test::ReadFile(dir.path() / "下载" / kPackageName);

    // 100 kB/s: the directory comes in a moment, the 1.5 MB block takes seconds.
    Serve(v2, "\"v2\"", 100000);
    std::atomic<int> pid{0};
    test::ProgramResult killed;
    std::thread run(
        [&] { killed = RunUnattended({}, {}, false, [&](int started) { pid = started; }); });
    const fs::path part = install / ".corvane/update/package.part";
    bool fetching = false;
    for (int i = 0; i < 600 && !fetching; ++i) {
        std::this_thread::sleep_for(50ms);
        fetching = fs::exists(part) && server->BytesSent() > 200000;
    }
    if (pid.load() > 0) {
        kill(pid.load(), SIGKILL);
    }
    run.join();
    ASSERT_TRUE(fetching) << "the update never fetched: " << killed.out << killed.err;
    EXPECT_EQ(killed.exitCode, -1);
    EXPECT_LT(server->BytesSent(), fs::file_size(Packed(v2)) / 2);

    const test::ProgramResult verified = Verify();
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("files are whole"), std::string::npos) << verified.out;
    test::ExpectSameTree(test::GameTree(install), test::GameTree(v1));

    Serve(v2, "\"v2\"", 0);
    const test::ProgramResult next = RunUnattended({}, {}, false);
    ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_EQ(WaitForMark(), install.string() + "\n");
    test::ExpectSameTree(test::GameTree(install), test::GameTree(v2));
    EXPECT_EQ(test::ReadFile(install / "saves/user.sav"), "the user's own");
    EXPECT_FALSE(fs::exists(install / ".corvane/update"));
    // Updated in place: the whole package was neither downloaded nor asked for.
    EXPECT_EQ(test::ReadFile(dir.path() / "下载" / kPackageName), v1Package);
    EXPECT_LT(server->BytesSent(), fs::file_size(Packed(v2)) / 2);
    const test::ProgramResult after = Verify();
    EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
}

}  // namespace
}  // namespace corvane
