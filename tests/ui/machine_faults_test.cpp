// Faults of the user's machine during a download, with the real engine on a real main window:
// a disk that fills, an engine that is killed or hangs, a resumed download on a disk with less
// room than the whole package, and a directory typed without its trailing "/". Each case checks
// what the window shows, what stays on disk, and, where the job can go on, that a later start
// completes the package with every byte right.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "core/engine/control_file.h"
#include "core/engine/engine_client.h"
#include "core/platform/process.h"
#include "core/text/encoding.h"
#include "tests/support/archive_maker.h"
#include "tests/support/package_server.h"
#include "tests/support/payload.h"
#include "tests/support/small_disk.h"
#include "tests/ui/download_rig.h"
#include "ui/installer/install_flow.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kMiB;
using test::kTickMs;
using test::Utf8;

class MachineFaultTest : public test::DownloadRig {
  protected:
    void MakeFlow(int checkMs, int stallMs = 60000, int engineSilenceMs = 10000) {
        DownloadFlowOptions options = FlowOptions(checkMs, stallMs);
        options.timings.engineSilenceMs = engineSilenceMs;
        DownloadRig::MakeFlow(std::move(options));
    }
};

// Another program fills the disk halfway through: the engine's "disk full" shows at once, the
// control file is whole (the engine itself leaves an empty one), and after room is made the
// next start completes the package.
TEST_F(MachineFaultTest, DiskFullShowsTheEnginesErrorAndKeepsAWholeControlFile) {
    test::SmallDisk disk(40);
    if (!disk.Ready()) {
        GTEST_SKIP() << disk.Why();
    }
    UseDownloadDir(disk.path());
    const std::string payload = test::PatternBytes(24 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 8 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return server.BytesSent() >= payload.size() / 2; }, 30s));
    disk.Fill("other program's file");
    ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 30s))
        << Utf8(window.第三步->标签EX6->text());
    ExpectFailureDisplay("下载失败请重试或官网下载", "错误ID后8位：23456789\n提示：磁盘空间不足");
    ExpectResumableFiles(payload.size());

    fs::remove(disk.path() / "other program's file");
    ResumeToTheEnd(payload);
}

// A disk that is full from the first second, at full speed: the display says so, and once room
// is made the next start completes, whatever the full disk left of the engine's control file.
TEST_F(MachineFaultTest, ADiskFullFromTheFirstSecondNeverLeavesTheDownloadStuck) {
    test::SmallDisk disk(40);
    if (!disk.Ready()) {
        GTEST_SKIP() << disk.Why();
    }
    UseDownloadDir(disk.path());
    const std::string payload = test::PatternBytes(64 * kMiB);
    test::PackageServer server(payload, "/client.7z", {});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 30s))
        << Utf8(window.第三步->标签EX6->text());
    ExpectFailureDisplay("下载失败请重试或官网下载", "错误ID后8位：23456789\n提示：磁盘空间不足");

    ASSERT_TRUE(disk.Resize(160));
    ResumeToTheEnd(payload);
}

// The engine is killed once it has a quarter of the package: a new engine takes the download
// up where its control file left it, the progress shown never drops to nothing meanwhile, and
// the package completes with only what was in flight fetched again.
TEST_F(MachineFaultTest, AKilledEngineIsRestartedAndTheDownloadCompletes) {
    const std::string payload = test::PatternBytes(64 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 8 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000);

    PressStart();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return server.BytesSent() >= payload.size() / 4 && fs::exists(ControlPath()); },
        30s));
    const auto first = static_cast<pid_t>(state.engine.pid);
    const int shown = window.第三步->进度条EX1->value();
    const std::string shownDetail = Utf8(window.第三步->标签EX6->text());
    const std::uint64_t sentAtKill = server.BytesSent();
    const std::size_t requestsBefore = server.RequestStarts().size();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    // What the lost engine's control file holds is what the new one resumes from.
    std::optional<ControlRecord> kept;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            kept = ReadControlFile(Utf8ToGbk(PackagePath().string()));
            return kept.has_value();
        },
        10s));
    const std::vector<FileRange> lacking = IncompleteRanges(*kept);

    // Until the new engine reports, the display keeps what it showed.
    int lowest = shown;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            lowest = std::min(lowest, window.第三步->进度条EX1->value());
            return static_cast<pid_t>(state.engine.pid) != first &&
                   Utf8(window.第三步->标签EX6->text()) != shownDetail &&
                   server.BytesSent() > sentAtKill;
        },
        20s))
        << Utf8(window.第三步->标签EX6->text());
    const auto restartTime = std::chrono::steady_clock::now() - killed;
    // It shows again what the control file kept: at most about a second of bytes less.
    EXPECT_GT(lowest, 0);
    EXPECT_GE(lowest + 15, shown);
    EXPECT_TRUE(ProcessRunning(static_cast<pid_t>(state.engine.pid)));
    EXPECT_FALSE(ProcessRunning(first));

    WaitForTheEnd(payload);
    // The new engine asked only for what its control file lacked: past its opening request
    // (from the start, to learn the size) every request begins in a part the file did not
    // hold. How much comes again depends on how old the file was at the kill, which the
    // machine's pace decides; which parts are asked for does not.
    const std::vector<std::uint64_t> starts = server.RequestStarts();
    ASSERT_GT(starts.size(), requestsBefore + 1);
    EXPECT_LE(
        std::count(starts.begin() + static_cast<std::ptrdiff_t>(requestsBefore), starts.end(), 0u),
        1);
    EXPECT_FALSE(lacking.empty());
    for (std::size_t i = requestsBefore; i < starts.size(); ++i) {
        const std::uint64_t start = starts[i];
        const bool asked = std::any_of(lacking.begin(), lacking.end(), [start](const FileRange& r) {
            return start >= r.offset && start < r.offset + r.length;
        });
        EXPECT_TRUE(asked || start == 0) << "a request from " << start << " fetches again what "
                                         << "the control file held";
    }
    const std::uint64_t again = server.BytesSent() - payload.size();
    std::cout << "restart after a kill: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(restartTime).count()
              << " ms to the first progress; fetched again: " << again << " bytes of "
              << payload.size() << " (killed at " << sentAtKill << ")\n";
}

// An engine that stops answering without ending (held, as a hung process is) is lost after the
// silence limit: it is ended, a new one takes the download over, and it completes.
TEST_F(MachineFaultTest, ASilentEngineIsReplaced) {
    const std::string payload = test::PatternBytes(32 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 8 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000, 60000, 2000);

    PressStart();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return server.BytesSent() >= payload.size() / 4 && fs::exists(ControlPath()); },
        30s));
    const auto first = static_cast<pid_t>(state.engine.pid);
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    ASSERT_TRUE(
        test::WaitUntil([&] { return static_cast<pid_t>(state.engine.pid) != first; }, 20s));
    EXPECT_TRUE(test::WaitUntil([&] { return !ProcessRunning(first); }, 10s));
    WaitForTheEnd(payload);
}

// Killed again after its restart: the job ends with the download failure display, the partial
// package and its control file stay, and a later start completes them.
TEST_F(MachineFaultTest, AnEngineKilledTwiceShowsTheFailureAndKeepsTheDownload) {
    const std::string payload = test::PatternBytes(32 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000);

    PressStart();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return server.BytesSent() >= payload.size() / 5 && fs::exists(ControlPath()); },
        30s));
    const auto first = static_cast<pid_t>(state.engine.pid);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    std::uint64_t sentAtKill = server.BytesSent();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return static_cast<pid_t>(state.engine.pid) != first &&
                   server.BytesSent() > sentAtKill + kMiB;
        },
        20s));
    EXPECT_FALSE(FailureShown());
    const auto second = static_cast<pid_t>(state.engine.pid);
    ASSERT_EQ(kill(second, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 10s))
        << Utf8(window.第三步->标签EX6->text());
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 3s);
    ExpectFailureDisplay("下载失败请重试或官网下载",
                         "错误ID后8位：23456789\n提示：下载引擎意外退出");
    EXPECT_EQ(static_cast<pid_t>(state.engine.pid), second);
    EXPECT_TRUE(opened.empty());
    ExpectResumableFiles(payload.size());

    // The next start of the program brings its own engine and finishes the package.
    StartEngine();
    ResumeToTheEnd(payload);
}

// A download interrupted at 77 % on a disk with room for the rest but not for the whole
// package: the next start's check lets it go on, and it completes.
TEST_F(MachineFaultTest, AResumedDownloadKeepsTheRoomItHolds) {
    test::SmallDisk disk(48);
    if (!disk.Ready()) {
        GTEST_SKIP() << disk.Why();
    }
    UseDownloadDir(disk.path());
    const std::string payload = test::PatternBytes(40 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 10 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000);

    PressStart();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return window.第三步->进度条EX1->value() >= 77 || installs > 0; }, 30s));
    ASSERT_EQ(installs, 0);
    window.时钟1->SetPeriod(0);
    window.时钟2->SetPeriod(0);
    StopEngine();
    ExpectResumableFiles(payload.size());
    const auto record = *ReadControlRecord(test::ReadFile(ControlPath()));
    std::uint64_t missing = 0;
    for (const FileRange& range : IncompleteRanges(record)) {
        missing += range.length;
    }
    ASSERT_LT(disk.FreeBytes(), payload.size());
    ASSERT_GT(disk.FreeBytes(), missing);

    // The next start, slow enough that its check runs before the end.
    StartEngine();
    ASSERT_TRUE(test::LimitEngineSpeed(state.engine, "2M"));
    MakeFlow(1000);
    const std::uint64_t firstRun = server.BytesSent();
    window.窗口EX2->hide();
    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return window.时钟1->IsRunning(); }, 10s));
    ASSERT_TRUE(
        test::WaitUntil([&] { return window.时钟2->Period() == kTickMs || installs > 0; }, 10s));
    EXPECT_EQ(installs, 0) << "the check ran after the end";
    EXPECT_FALSE(FailureShown()) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
    EXPECT_EQ(window.WizardPage(), 3);
    WaitForTheEnd(payload);
    EXPECT_LT(server.BytesSent() - firstRun, missing + 8 * kMiB);
}

// Directories typed without their trailing "/": the package is found where the engine saved it
// and installed.
TEST_F(MachineFaultTest, DirectoriesWithoutTheirSlashStillInstall) {
    test::TempDir source;
    ASSERT_TRUE(test::WriteArchive(source.File("package.7z"), "7z",
                                   {test::FileEntry("game/run.sh", "#!/bin/sh\n"),
                                    test::FileEntry("game/data.bin", test::PatternBytes(300000))}));
    const std::string payload = test::ReadFile(source.File("package.7z"));
    test::PackageServer server(payload, "/client.7z", {});
    state.remote.shareAddress = server.Url();
    test::TempDir installRoot;
    UseDownloadDir(downloads.path(), false);
    window.第二步->安装目录->setText(QString::fromStdString(installRoot.path().string()));
    InstallFlow::Environment environment;
    environment.openWithDesktop = [this](const Text& path) { opened.push_back(path); };
    InstallFlow install(window, environment);
    window.SetInstallPackage([&] {
        ++installs;
        install.InstallPackage();
    });
    window.第三步->是否自动安装->setChecked(true);
    MakeFlow(15000);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return window.WizardPage() == 4 || FailureShown(); }, 60s));
    EXPECT_EQ(window.WizardPage(), 4) << Utf8(window.第三步->标签EX10->text());
    EXPECT_EQ(Utf8(window.windowTitle()), "安装完成");
    EXPECT_EQ(test::Sha256Hex(test::ReadFile(PackagePath())), test::Sha256Hex(payload));
    EXPECT_EQ(test::ReadFile(installRoot.path() / "game" / "data.bin"), test::PatternBytes(300000));
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace corvane
