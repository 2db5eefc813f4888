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
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "tests/support/package_server.h"
#include "tests/support/payload.h"
#include "tests/ui/download_rig.h"
#include "ui/shell/download_flow.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kMiB;
using test::kTickMs;
using test::Utf8;

class DownloadPauseTest : public test::DownloadRig {
  protected:
    void MakeFlow(int checkMs, int stallMs = 60000, bool pausable = true) {
        DownloadFlowOptions options = FlowOptions(checkMs, stallMs);
        options.timings.pausable = pausable;
        DownloadRig::MakeFlow(std::move(options));
    }

    QPushButton* Button() { return window.第三步->暂停按钮; }

    // Starts the download and waits until the button is offered and `bytes` have come.
    void StartAndWaitFor(const test::PackageServer& server, std::uint64_t bytes) {
        EXPECT_TRUE(Button()->isHidden());  // nothing to pause before the engine has the task
        PressStart();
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

    // Waits until the page shows the paused progress text, the engine holds the task paused
    // and no byte is on its way any more (the engine has closed its connections); the
    // server's count then.
    std::uint64_t WaitForPausedText(const test::PackageServer& server) {
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                return test::EndsWith(Detail(), " 剩余：已暂停 速度：0Byte") &&
                       server.BodiesSending() == 0 && EngineStatus() == "暂停"_gbk;
            },
            10s))
            << Detail() << " | replies sending " << server.BodiesSending();
        return server.BytesSent();
    }

    // A short look at a paused download, all rules of a long pause being the job's (checked
    // with its fake clock): no byte and no request come meanwhile.
    void ExpectNothingComes(test::PackageServer& server) {
        const std::uint64_t sent = server.BytesSent();
        const std::size_t requests = server.RequestStarts().size();
        test::Pump(500ms);
        EXPECT_EQ(server.BytesSent(), sent) << "bytes came while paused";
        EXPECT_EQ(server.RequestStarts().size(), requests) << "a request came while paused";
    }

    // The package completes: handed to the installation, the control file gone, every byte
    // as served, the button gone.
    void WaitForTheEnd(const std::string& payload) {
        DownloadRig::WaitForTheEnd(payload);
        EXPECT_TRUE(Button()->isHidden());
    }

    // The next start's window and flow, where a test has one; they go before the first's.
    std::unique_ptr<MainWindow> nextWindow;
    std::unique_ptr<DownloadFlow> nextFlow;
};

// Pause: the button waits for the engine, then reads "继续"; the page keeps the sizes with no
// speed and "已暂停"; the engine closes its connections and no byte comes. Resume: the button reads
// "暂停" again, and the package completes with every byte right.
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
    ExpectNothingComes(server);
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
// pause: a server that sends nothing more is found stalled one limit after the resume. (The
// job's test holds the pause for minutes on its fake clock; here it outlasts a short limit.)
TEST_F(DownloadPauseTest, APauseLongerThanTheStallLimitIsNoStall) {
    constexpr int kStallMs = 1000;
    const std::string payload = test::PatternBytes(24 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(1000, kStallMs);
    StartAndWaitFor(server, 2 * kMiB);
    // The later checks run at every tick from here.
    ASSERT_TRUE(test::WaitUntil([&] { return window.时钟2->Period() == kTickMs; }, 10s));
    ClickAndWait("继续");
    WaitForPausedText(server);

    // The checks run at every tick while paused, for longer than the limit.
    ASSERT_TRUE(test::WaitForTicks(*window.时钟2, kStallMs / kTickMs + 2));
    EXPECT_FALSE(FailureShown()) << EditBox();
    EXPECT_TRUE(window.时钟2->IsRunning());

    // Resumed against a server that no longer sends: the stall shows one limit after the
    // resume, not at once for the time spent paused.
    server.Stall();
    const auto resumed = std::chrono::steady_clock::now();
    ClickAndWait("暂停");
    ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - resumed, std::chrono::milliseconds(kStallMs));
    EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), "请重新运行下载器下载");
    EXPECT_TRUE(Button()->isHidden());
    // The stalled download keeps its files for the next start.
    EXPECT_TRUE(fs::exists(ControlPath()));
}

// Paused before the one-time check, for longer than its delay (its timer comes round while
// paused): the check waits, and runs once the download is resumed and moving; the download
// completes. (The server makes up for the paused time at first: the package is large enough to
// outlast the check all the same.)
TEST_F(DownloadPauseTest, TheOneTimeCheckWaitsForTheResume) {
    const std::string payload = test::PatternBytes(40 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow(2000, 2000);
    StartAndWaitFor(server, kMiB);
    ClickAndWait("继续");
    WaitForPausedText(server);

    ASSERT_EQ(window.时钟2->Period(), 2000) << "the one-time check ran before the pause";
    ASSERT_TRUE(test::WaitForTicks(*window.时钟2, 1));
    // A check that ran would have its engine's answer within a tick.
    test::Pump(std::chrono::milliseconds(kTickMs));
    EXPECT_FALSE(FailureShown()) << EditBox();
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
    next.窗口EX1->SetTransitionDuration(0);
    next.第二步->下载目录->setText(window.第二步->下载目录->text());
    next.SetInstallPackage([this] { ++installs; });
    // The first window's flow stays: its timers still run, as they would until the end.
    nextFlow = std::make_unique<DownloadFlow>(next, FlowOptions(1000));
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
    // The new engine has the task, paused.
    ASSERT_TRUE(test::WaitUntil([&] { return EngineStatus() == "暂停"_gbk; }, 10s))
        << GbkToUtf8(EngineStatus());
    ExpectNothingComes(server);
    EXPECT_EQ(server.BytesSent(), sent) << "the new engine fetched while paused";
    EXPECT_EQ(server.BodiesSending(), 0);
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
    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return server.BytesSent() >= 2 * kMiB; }, 30s));
    EXPECT_TRUE(Button()->isHidden());
    Button()->click();
    flow->TogglePause();
    // The download goes on: another MiB comes after both.
    const std::uint64_t sent = server.BytesSent();
    ASSERT_TRUE(test::WaitUntil([&] { return server.BytesSent() >= sent + kMiB; }, 30s));
    EXPECT_FALSE(flow->Paused());
    EXPECT_TRUE(Button()->isHidden());
    EXPECT_EQ(EngineStatus(), "下载"_gbk);
    WaitForTheEnd(payload);
}

}  // namespace
}  // namespace corvane
