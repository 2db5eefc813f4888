// Pausing a download from page 3, with the real engine on a real main window and a package
// server that counts every byte it sends: no byte comes while paused, the progress text says
// so, no check takes the pause for a stall, closing keeps the files for the next start, an
// engine lost meanwhile comes back with the task still paused, and a flow that may not pause
// never does.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <iostream>

#include "core/engine/control_file.h"
#include "core/engine/engine_client.h"
#include "core/engine/engine_launch.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/hex.h"
#include "tests/support/curl_environment.h"
#include "tests/support/free_port.h"
#include "tests/support/package_server.h"
#include "tests/support/payload.h"
#include "tests/ui/ui_test_support.h"
#include "ui/shell/download_flow.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

constexpr std::uint64_t kMiB = 1048576;
constexpr int kTickMs = 200;
const char* const kPackageName = "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.7z";  // 客户端.7z

std::string Utf8(const QString& text) {
    return text.toStdString();
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class DownloadPauseTest : public test::WindowTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ExtractZip(CORVANE_ENGINE_ARCHIVE, Utf8ToGbk(engineDir.path().string())));
        state.settings.netIpLookup.clear();  // no lookup page on this machine
        StartEngine();
        fs::create_directories(home.path() / "datatemp");
        state.packageFileName = "客户端.7z"_gbk;
        state.documentId = "DOC0123456789";
        state.remote.driveName = "直连"_gbk;
        Prepare(window);
    }

    void TearDown() override { StopEngine(); }

    void StartEngine() { test::LaunchTestEngine(state, engineDir); }
    void StopEngine() { test::StopTestEngine(state); }

    void Prepare(MainWindow& w) {
        w.窗口EX1->SetTransitionDuration(0);
        w.第二步->下载目录->setText(QString::fromStdString(downloads.path().string() + "/"));
        w.SetInstallPackage([this] { ++installs; });
    }

    static std::unique_ptr<DownloadFlow> Flow(MainWindow& w, int checkMs, int stallMs,
                                              bool pausable) {
        DownloadFlowOptions options;
        options.timings.tickPeriodMs = kTickMs;
        options.timings.checkDelayMs = checkMs;
        options.timings.stallLimitMs = stallMs;
        options.timings.pausable = pausable;
        options.openAddress = [](const Text&) {};
        return std::make_unique<DownloadFlow>(w, options);
    }

    void MakeFlow(int checkMs, int stallMs = 60000, bool pausable = true) {
        flow = Flow(window, checkMs, stallMs, pausable);
    }

    QPushButton* Button() { return window.第三步->暂停按钮; }
    std::string Detail() { return Utf8(window.第三步->标签EX6->text()); }
    bool FailureShown() const { return !window.窗口EX2->isHidden(); }

    fs::path PackagePath() const { return downloads.path() / kPackageName; }
    fs::path ControlPath() const {
        return downloads.path() / (std::string(kPackageName) + ".aria2");
    }

    // Starts the download and waits until the button is offered and `bytes` have come.
    void StartAndWaitFor(const test::PackageServer& server, std::uint64_t bytes) {
        EXPECT_TRUE(Button()->isHidden());  // nothing to pause before the engine has the task
        window.第二步->按钮EX2->click();
        ASSERT_TRUE(test::WaitUntil(
            [&] { return !Button()->isHidden() && server.BytesSent() >= bytes; }, 30s));
        EXPECT_EQ(Utf8(Button()->text()), "暂停");
        EXPECT_TRUE(Button()->isEnabled());
    }

    // Clicks the button and waits for the engine's answer to show: the button usable again
    // with `text`.
    void ClickAndWait(const char* text) {
        Button()->click();
        ASSERT_TRUE(test::WaitUntil(
            [&] { return Button()->isEnabled() && Utf8(Button()->text()) == text; }, 10s));
    }

    // Waits until the page shows the paused progress text, then until the bytes still on
    // their way have landed; the server's count then.
    std::uint64_t WaitForPausedText(const test::PackageServer& server) {
        EXPECT_TRUE(
            test::WaitUntil([&] { return EndsWith(Detail(), " 剩余：已暂停 速度：0Byte"); }, 5s))
            << Detail();
        test::Pump(300ms);
        return server.BytesSent();
    }

    // The package completes: handed to the installation, the control file gone, every byte
    // as served, the button gone.
    void WaitForTheEnd(const std::string& payload) {
        ASSERT_TRUE(test::WaitUntil([&] { return installs > 0 || FailureShown(); }, 60s))
            << Detail();
        ASSERT_FALSE(FailureShown()) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
        EXPECT_FALSE(fs::exists(ControlPath()));
        EXPECT_EQ(test::Sha256Hex(test::ReadFile(PackagePath())), test::Sha256Hex(payload));
        EXPECT_TRUE(Button()->isHidden());
    }

    test::TempDir engineDir;
    test::TempDir downloads;
    MainWindow window{state, dialogs, music};
    // Each flow goes before the window it belongs to.
    std::unique_ptr<DownloadFlow> flow;
    std::unique_ptr<MainWindow> nextWindow;  // the next start's, where a test has one
    std::unique_ptr<DownloadFlow> nextFlow;
    int installs = 0;
};

// Pause: the button waits for the engine, then reads "继续"; the page keeps the sizes with no
// speed and "已暂停"; no byte comes for 3 s. Resume: the button reads "暂停" again, and the
// package completes with every byte right.
TEST_F(DownloadPauseTest, NoByteComesWhilePausedAndTheResumedPackageIsRight) {
    const std::string payload = test::PatternBytes(24 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000);
    StartAndWaitFor(server, 4 * kMiB);

    Button()->click();
    // Until the engine answers, the button takes no click.
    EXPECT_FALSE(Button()->isEnabled());
    ASSERT_TRUE(test::WaitUntil([&] { return Button()->isEnabled(); }, 10s));
    EXPECT_EQ(Utf8(Button()->text()), "继续");
    EXPECT_TRUE(flow->Paused());

    const std::uint64_t sent = WaitForPausedText(server);
    Text gid = flow->Job().Gid();
    const StatusSnapshot engine = QueryStatus(state.engine, gid);
    ASSERT_EQ(engine.statusText, "暂停"_gbk);
    EXPECT_EQ(Detail(), GbkToUtf8(engine.completedText) + "/24MB 剩余：已暂停 速度：0Byte");
    const int bar = window.第三步->进度条EX1->value();
    EXPECT_GT(bar, 0);
    test::Pump(3s);
    EXPECT_EQ(server.BytesSent(), sent) << "bytes came while paused";
    EXPECT_EQ(window.第三步->进度条EX1->value(), bar);
    EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), std::to_string(bar) + "%");
    EXPECT_TRUE(window.时钟1->IsRunning());
    EXPECT_FALSE(FailureShown());

    ClickAndWait("暂停");
    EXPECT_FALSE(flow->Paused());
    ASSERT_TRUE(test::WaitUntil([&] { return server.BytesSent() > sent; }, 10s));
    WaitForTheEnd(payload);
    // What came again is at most what was in flight at the pause.
    EXPECT_LT(server.BytesSent(), payload.size() + 4 * kMiB);
}

// Paused for longer than the stall limit, after the one-time check: nothing is reported.
// After the resume the stall limit counts from the resume, not from the last byte before the
// pause: a server that sends nothing more is found stalled one limit after the resume.
TEST_F(DownloadPauseTest, APauseLongerThanTheStallLimitIsNoStall) {
    const std::string payload = test::PatternBytes(24 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000, 2000);
    StartAndWaitFor(server, 2 * kMiB);
    // The later checks run at every tick from here.
    ASSERT_TRUE(test::WaitUntil([&] { return window.时钟2->Period() == kTickMs; }, 10s));
    ClickAndWait("继续");
    WaitForPausedText(server);

    test::Pump(5s);
    EXPECT_FALSE(FailureShown()) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
    EXPECT_TRUE(window.时钟2->IsRunning());

    // Resumed against a server that no longer sends: the stall shows one limit after the
    // resume, not at once for the time spent paused.
    server.Stall();
    ClickAndWait("暂停");
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - resumed, 1500ms);
    EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), "请重新运行下载器下载");
    EXPECT_TRUE(Button()->isHidden());
    // The stalled download keeps its files for the next start.
    EXPECT_TRUE(fs::exists(ControlPath()));
}

// Paused before the one-time check, for longer than its delay: the check waits, and runs once
// the download is resumed and moving; the download completes. (The server makes up for the
// paused time at first: the package is large enough to outlast the check all the same.)
TEST_F(DownloadPauseTest, TheOneTimeCheckWaitsForTheResume) {
    const std::string payload = test::PatternBytes(40 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(2000, 2000);
    StartAndWaitFor(server, kMiB);
    ClickAndWait("继续");
    WaitForPausedText(server);

    test::Pump(4s);
    EXPECT_FALSE(FailureShown()) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
    EXPECT_EQ(window.时钟2->Period(), 2000) << "the one-time check ran while paused";

    ClickAndWait("暂停");
    ASSERT_TRUE(
        test::WaitUntil([&] { return window.时钟2->Period() == kTickMs || installs > 0; }, 10s));
    EXPECT_EQ(installs, 0) << "the one-time check did not run before the end";
    WaitForTheEnd(payload);
}

// The window is closed while paused and the program ends: the partial package and a whole
// control file stay, and the next start completes the package from where it was.
TEST_F(DownloadPauseTest, ClosingWhilePausedKeepsTheDownloadForTheNextStart) {
    const std::string payload = test::PatternBytes(24 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 6 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000);
    StartAndWaitFor(server, 12 * kMiB);
    ClickAndWait("继续");
    const std::uint64_t firstRun = WaitForPausedText(server);

    window.按钮_关闭->click();
    ASSERT_TRUE(test::WaitUntil([&] { return !window.时钟1->IsRunning(); }, 5s));
    StopEngine();
    EXPECT_EQ(server.BytesSent(), firstRun);
    ASSERT_TRUE(fs::exists(PackagePath()));
    const auto record = ReadControlRecord(test::ReadFile(ControlPath()));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->totalLength, payload.size());
    EXPECT_FALSE(IncompleteRanges(*record).empty());

    // The next start of the program: its own engine and window.
    StartEngine();
    nextWindow = std::make_unique<MainWindow>(state, dialogs, music);
    MainWindow& next = *nextWindow;
    Prepare(next);
    // The first window's flow stays: its timers still run, as they would until the end.
    nextFlow = Flow(next, 1000, 60000, true);
    next.第二步->按钮EX2->click();
    ASSERT_TRUE(test::WaitUntil([&] { return installs > 0 || !next.窗口EX2->isHidden(); }, 60s))
        << Utf8(next.第三步->标签EX6->text()) << " | " << Utf8(next.第三步->标签EX10->text())
        << " page " << next.WizardPage() << " sent " << server.BytesSent();
    ASSERT_EQ(installs, 1) << Utf8(next.窗口EX2->编辑框EX2->toPlainText());
    EXPECT_FALSE(fs::exists(ControlPath()));
    EXPECT_EQ(test::Sha256Hex(test::ReadFile(PackagePath())), test::Sha256Hex(payload));
    // The control file was used: what came twice (the new engine's opening request from the
    // start, until it has read the control file, and what was in flight) is well under the
    // first run's bytes, which a fresh start would fetch again.
    EXPECT_LT(server.BytesSent() - payload.size(), firstRun * 3 / 4);
    std::cout << "next start after a close while paused: " << server.BytesSent() - payload.size()
              << " bytes fetched again of the " << firstRun << " the first run fetched\n";
}

// The engine is killed while paused: the new engine gets the task back still paused, fetches
// nothing and the page keeps the sizes it showed; resumed, the package completes.
TEST_F(DownloadPauseTest, AnEngineLostWhilePausedComesBackPaused) {
    const std::string payload = test::PatternBytes(24 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000);
    StartAndWaitFor(server, 4 * kMiB);
    ClickAndWait("继续");
    WaitForPausedText(server);
    const std::string shown = Detail();
    const int bar = window.第三步->进度条EX1->value();

    const auto first = static_cast<pid_t>(state.engine.pid);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return static_cast<pid_t>(state.engine.pid) != first && Button()->isEnabled(); },
        20s));
    EXPECT_EQ(Utf8(Button()->text()), "继续");
    const std::uint64_t sent = server.BytesSent();
    test::Pump(2s);
    EXPECT_EQ(server.BytesSent(), sent) << "the new engine fetched while paused";
    Text gid = flow->Job().Gid();
    EXPECT_EQ(QueryStatus(state.engine, gid).statusText, "暂停"_gbk);
    EXPECT_EQ(Detail(), shown);
    EXPECT_EQ(window.第三步->进度条EX1->value(), bar);
    EXPECT_FALSE(FailureShown());

    ClickAndWait("暂停");
    WaitForTheEnd(payload);
}

// A flow that may not pause (the unattended mode's) offers no button, and neither a click nor
// the command pauses anything.
TEST_F(DownloadPauseTest, AFlowThatMayNotPauseNeverPauses) {
    const std::string payload = test::PatternBytes(12 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000, 60000, false);
    window.第二步->按钮EX2->click();
    ASSERT_TRUE(test::WaitUntil([&] { return server.BytesSent() >= 2 * kMiB; }, 30s));
    EXPECT_TRUE(Button()->isHidden());
    Button()->click();
    flow->TogglePause();
    test::Pump(1s);
    EXPECT_FALSE(flow->Paused());
    Text gid = flow->Job().Gid();
    EXPECT_EQ(QueryStatus(state.engine, gid).statusText, "下载"_gbk);
    WaitForTheEnd(payload);
}

}  // namespace
}  // namespace corvane
