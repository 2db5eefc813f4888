// Extraction that follows the download, end to end: the real engine fetches a package from a
// paced loopback server while the carried archive library extracts it into the staging
// directory; the installation at the end moves the files into place. Damaged packages leave
// nothing of the staging behind and get the install flow's usual failure display.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "core/installer/streaming_install.h"
#include "core/text/encoding.h"
#include "tests/support/archive_maker.h"
#include "tests/support/game_tree.h"
#include "tests/support/package_server.h"
#include "tests/ui/download_rig.h"
#include "ui/installer/install_flow.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kBytesPerSecond = 3 << 20;

using test::ReadFile;

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every regular file below `root` by its relative path, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
        }
    }
    return files;
}

ino_t Inode(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class StreamingInstallTest : public test::DownloadRig {
  protected:
    void SetUp() override {
        DownloadRig::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        fs::create_directories(downloads);
        fs::create_directories(install);
        UseDownloadDir(downloads);
        UseInstallFlow(install);
        window.第三步->是否自动安装->setChecked(true);
        DownloadFlowOptions options = FlowOptions(test::kNoCheckMs);
        // Long enough for the follow tests to hold the download back while the extraction
        // catches up; the failing download ends through the engine's own error.
        options.timings.stallLimitMs = 20000;
        // A server gone for good is given up soon.
        options.timings.outageLimitMs = 1000;
        options.timings.outageFirstWaitMs = 250;
        MakeFlow(std::move(options));
    }

    // A small game: large files that do not compress, text that does, and a few small ones.
    // Large enough that the archive's directory lies well beyond the first pieces, so it is
    // fetched ahead of the download.
    void MakeSource() {
        fs::create_directories(source / "game/data");
        test::WriteRandomFile((source / "game/data/world.pak").string(), 8 << 20, 7);
        test::WriteRandomFile((source / "game/data/sounds.pak").string(), 1 << 20, 8);
        std::string table;
        for (int i = 0; table.size() < (600u << 10); ++i) {
            table += "row " + std::to_string(i) + ";" + std::to_string(i * 7919 % 1000) + "\n";
        }
        WriteFile(source / "game/tables/items.csv", table);
        WriteFile(source / "game/start.sh", "#!/bin/sh\n");
        WriteFile(source / "readme.txt", "read me");
    }

    // 7-Zip packs the source tree into the package with `switches`.
    void PackSource(const std::string& name, const std::vector<std::string>& switches) {
        MakeSource();
        state.packageFileName = name;
        std::vector<std::string> arguments = {"a"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        arguments.push_back((work.path() / name).string());
        arguments.push_back((source / "game").string());
        arguments.push_back((source / "readme.txt").string());
        ASSERT_TRUE(test::Run7zz(arguments));
    }

    std::string Package() const { return ReadFile(work.path() / state.packageFileName); }

    void Serve(std::string payload) {
        server = std::make_unique<test::PackageServer>(
            std::move(payload), "/" + state.packageFileName,
            test::PackageServer::Options{.bytesPerSecond = kBytesPerSecond});
        state.remote.shareAddress = server->Url();
    }

    fs::path Staging() const { return install / std::string(kStagingDirName); }

    // Presses start and turns the event loop until the job has an outcome: the finished page,
    // or a failure on the status line. While the package downloads, every staged file that is
    // already whole is remembered with its inode.
    bool RunJob(std::chrono::seconds limit = 60s) {
        const auto expected = Tree(source);
        PressStart();
        return test::WaitUntil(
            [&] {
                if (installs == 0 && fs::exists(Staging())) {
                    std::error_code error;
                    for (fs::recursive_directory_iterator it(Staging(), error), end;
                         !error && it != end; it.increment(error)) {
                        const std::string relative = fs::relative(it->path(), Staging()).string();
                        const auto found = expected.find(relative);
                        std::error_code sizeError;
                        if (found != expected.end() && it->is_regular_file(sizeError) &&
                            it->file_size(sizeError) == found->second.size()) {
                            stagedEarly[relative] = Inode(it->path());
                        }
                    }
                }
                if (duringJob) {
                    duringJob();
                }
                const QString status = window.第三步->标签EX10->text();
                return window.WizardPage() == 4 ||
                       status == QStringLiteral("安装失败了请手动解压吧") ||
                       !window.窗口EX2->编辑框EX2->isHidden();
            },
            limit);
    }

    // Nothing was written beside the download and install directories.
    void ExpectNothingOutside() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(files.path())) {
            names.insert(entry.path().filename().string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"downloads", "install"}));
    }

    test::TempDir files;
    test::TempDir work;
    fs::path downloads = files.path() / "downloads";
    fs::path install = files.path() / "install";
    fs::path source = work.path() / "source";
    std::unique_ptr<test::PackageServer> server;
    std::map<std::string, ino_t> stagedEarly;
    // Called at every look while the job runs.
    std::function<void()> duringJob;
};

struct FollowCase {
    const char* name;
    const char* package;
    std::vector<std::string> switches;
};

class FollowTest : public StreamingInstallTest, public testing::WithParamInterface<FollowCase> {};

// The package is extracted while it downloads: files are whole in the staging directory before
// the last byte arrives, and the installation moves those very files (the same inodes) into
// place instead of extracting them again.
TEST_P(FollowTest, FilesStagedDuringTheDownloadAreMovedIntoPlace) {
    PackSource(GetParam().package, GetParam().switches);
    const std::string bytes = Package();
    Serve(bytes);
    // The last eighth waits until the extraction has caught up with most of the rest: on a
    // busy machine it may lag far enough behind that the installation would rightly extract
    // the whole package again, and this test is about the files it moves.
    server->FaultAt(bytes.size() - bytes.size() / 8, test::PackageServer::Fault::Stall);
    std::uint64_t sourceBytes = 0;
    for (const auto& [name, content] : Tree(source)) {
        sourceBytes += content.size();
    }
    // The hold lasts 10 s at most: it also holds the directory's fetch when the window's first
    // tick comes after it, and the test then fails on its checks instead of timing out.
    std::chrono::steady_clock::time_point heldSince{};
    duringJob = [&] {
        if (!server->Stalled()) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (heldSince == std::chrono::steady_clock::time_point{}) {
            heldSince = now;
        }
        if (StagedBytes(Staging().string()) >= sourceBytes * 3 / 5 || now - heldSince > 10s) {
            server->Return();
        }
    };
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(window.WizardPage(), 4);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("安装完成"));
    EXPECT_EQ(installs, 1);
    auto installed = Tree(install);
    installed.erase(state.packageFileName);
    // Beside the package's files, the installation leaves only its record.
    EXPECT_EQ(installed.erase(".corvane/installed.json"), 1u);
    test::ExpectSameTree(installed, Tree(source));
    EXPECT_FALSE(fs::exists(Staging()));
    ASSERT_FALSE(stagedEarly.empty()) << "no file was whole in the staging directory early";
    for (const auto& [relative, inode] : stagedEarly) {
        EXPECT_EQ(Inode(install / relative), inode) << relative;
    }
    EXPECT_TRUE(desktopOpened.empty());
    ExpectNothingOutside();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FollowTest,
    testing::Values(FollowCase{"SevenZipOfSeveralBlocks", "pkg.7z", {"-t7z", "-mx=1", "-ms=1m"}},
                    FollowCase{"SevenZipOfOneBlock", "pkg.7z", {"-t7z", "-mx=1", "-ms=on"}},
                    FollowCase{"Zip", "pkg.zip", {"-tzip", "-mx=1"}}),
    [](const testing::TestParamInfo<FollowCase>& param) { return std::string(param.param.name); });

// Packages the extraction cannot trust. The streamed files are discarded, and the installation
// extracts the package as it always does, which fails on these: its failure display, the
// package handed to the desktop, nothing written outside the install directory.
struct DamageCase {
    const char* name;
    const char* package;
    // Makes the package's bytes from a sound one (the 7z packed without compression).
    std::string (*damage)(std::string bytes);
};

std::string DamageEndHeader(std::string bytes) {
    // The end header is the last thing in a 7z; its bytes are scrambled, its size kept.
    for (std::size_t i = bytes.size() - 24; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    }
    return bytes;
}

std::string FlipPackedByte(std::string bytes) {
    // Stored without compression, the table sits as it is among the packed bytes: one of its
    // rows is changed, which only the file's CRC can tell.
    const std::size_t at = bytes.find("row 1000;");
    if (at != std::string::npos) {
        bytes[at + 4] = '7';
    }
    return bytes;
}

class DamageTest : public StreamingInstallTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, TheStreamedFilesGoAndTheUsualFailureShows) {
    PackSource(GetParam().package, {"-t7z", "-m0=Copy", "-ms=1m"});
    const std::string damaged = GetParam().damage(Package());
    ASSERT_NE(damaged, Package());
    Serve(damaged);
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(window.第三步->标签EX10->text(), QStringLiteral("安装失败了请手动解压吧"));
    EXPECT_NE(window.WizardPage(), 4);
    EXPECT_FALSE(fs::exists(Staging()));
    EXPECT_EQ(desktopOpened.size(), 1u);
    ExpectNothingOutside();
}

INSTANTIATE_TEST_SUITE_P(
    Packages, DamageTest,
    testing::Values(DamageCase{"DamagedEndHeader", "pkg.7z", DamageEndHeader},
                    DamageCase{"BlockFailingItsCrc", "pkg.7z", FlipPackedByte}),
    [](const testing::TestParamInfo<DamageCase>& param) { return std::string(param.param.name); });

// An entry that climbs out of the install directory: the extraction that follows the download
// refuses the package outright; the installation refuses the entry and reports the failure.
TEST_F(StreamingInstallTest, AnEntryClimbingOutIsWrittenNowhere) {
    MakeSource();
    state.packageFileName = "pkg.zip";
    std::string big;
    test::WriteRandomFile((work.path() / "big").string(), 2 << 20, 3);
    big = ReadFile(work.path() / "big");
    ASSERT_TRUE(test::WriteArchive(
        (work.path() / "pkg.zip").string(), "zip",
        {test::FileEntry("game/world.pak", big), test::FileEntry("../escaped.txt", "out"),
         test::FileEntry("game/after.txt", "after")}));
    Serve(Package());
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(window.第三步->标签EX10->text(), QStringLiteral("安装失败了请手动解压吧"));
    EXPECT_FALSE(fs::exists(files.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(Staging()));
    ExpectNothingOutside();
}

// The server goes away for good halfway: the download fails, and what the extraction had
// written so far is removed with it; nothing is installed.
TEST_F(StreamingInstallTest, ADownloadThatFailsLeavesNoStagedFiles) {
    PackSource("pkg.7z", {"-t7z", "-mx=1", "-ms=1m"});
    const std::string bytes = Package();
    Serve(bytes);
    server->FaultAt(bytes.size() * 2 / 3, test::PackageServer::Fault::Vanish);
    bool stagedSeen = false;
    PressStart();
    const bool ended = test::WaitUntil(
        [&] {
            stagedSeen = stagedSeen || fs::exists(Staging());
            return !window.窗口EX2->编辑框EX2->isHidden() || window.WizardPage() == 4;
        },
        60s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(stagedSeen);
    EXPECT_EQ(installs, 0);
    EXPECT_NE(window.WizardPage(), 4);
    EXPECT_FALSE(fs::exists(Staging()));
    // What was staged is set aside at once and removed away from the window's thread.
    EXPECT_TRUE(test::WaitUntil([&] { return Tree(install).empty(); }, 10s))
        << Tree(install).size();
}

}  // namespace
}  // namespace corvane
