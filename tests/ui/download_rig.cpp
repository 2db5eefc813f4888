/*
 * Runs a download test against a real engine process and a real main window, with the desktop and
 * browser calls recorded. SetUp unpacks and starts the engine, then prepares the window; the test
 * makes a flow, presses start and polls the page, the engine and the disk until the outcome shows.
 * The engine's data in the program state, the download folder and the install count are shared by
 * these steps. MakeFlow has to come before EngineStatus, and PressStart before WaitForTheEnd,
 * which compares with the count taken there.
 */
#include "tests/ui/download_rig.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "core/engine/control_file.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/text/encoding.h"
#include "core/text/hex.h"
#include "tests/support/curl_environment.h"
#include "tests/support/payload.h"
#include "ui/shell/qt_text.h"

namespace corvane::test {

namespace fs = std::filesystem;

namespace {

// Every program of these tests talks to the engine through libcurl.
const auto* const kCurl = testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace

std::string Utf8(const QString& text) {
    return text.toStdString();
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The length test comes first because the subtraction is unsigned: for "ab" and "abc" it would
    // wrap round and compare() would throw.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void UnpackEngine(const TempDir& dir) {
    ASSERT_TRUE(ExtractZip(CORVANE_ENGINE_ARCHIVE, Utf8ToGbk(dir.path().string())));
}

// Counts ticks from outside the timer: the remaining time falls within a period and jumps up when
// the next one begins. Readings of 40, 10, 90, 60 give one tick, at the 90.
bool WaitForTicks(const WindowTimer& timer, int ticks, std::chrono::milliseconds limit) {
    int seen = 0;
    int last = timer.RemainingMs();
    return WaitUntil(
        [&] {
            const int remaining = timer.RemainingMs();
            if (remaining > last) {
                ++seen;
            }
            // Moves with every reading; measured against the first one alone, a single restart
            // could be counted on several polls.
            last = remaining;
            return seen >= ticks;
        },
        limit);
}

void DownloadRig::SetUp() {
    UnpackEngine(engineDir);
    // A failed ASSERT in a helper leaves only that helper, so SetUp has to look for the failure
    // itself before going on.
    if (HasFatalFailure()) {
        return;
    }
    state.settings.netIpLookup.clear();  // no lookup page on this machine
    StartEngine();
    if (HasFatalFailure()) {
        return;
    }
    // A copy, since a test may put another engine into the state; TearDown still finds this one
    // through it.
    launched = state.engine;
    // The startup makes the working directory, where the settings file lives.
    fs::create_directories(home.path() / "datatemp");
    state.packageFileName = Utf8ToGbk(kPackageName);
    state.documentId = "DOC0123456789";
    state.webPageAddress = "https://publisher.example/官网"_gbk;
    state.remote.driveName = "直连"_gbk;
    PrepareWindow();
}

void DownloadRig::TearDown() {
    // A test may point the window at an engine of its own making, in this very process; only
    // the engines started for it are ended. The flows go last: the window's timers still call
    // them while the engine stops.
    const auto self = static_cast<std::int64_t>(getpid());
    if (state.engine.pid != launched.pid && state.engine.pid != self) {
        StopTestEngine(state.engine);
    }
    StopTestEngine(launched);
    flow.reset();
    installFlow.reset();
}

// Leaves the launched copy as it is: an engine started again by a test is ended through the state
// in TearDown.
void DownloadRig::StartEngine() {
    LaunchTestEngine(state, engineDir);
}

void DownloadRig::StopEngine() {
    StopTestEngine(state);
    if (state.engine.pid == launched.pid) {
        launched = {};  // its process number may go to another process
    }
}

// Shared by SetUp and Reopen. The install hook only counts, so after a Reopen a test that wants a
// real installation calls UseInstallFlow again.
void DownloadRig::PrepareWindow() {
    window.窗口EX1->SetTransitionDuration(0);
    UseDownloadDir(downloadDir);
    window.SetInstallPackage([this] { ++installs; });
}

void DownloadRig::UseDownloadDir(const fs::path& dir, bool trailingSlash) {
    downloadDir = dir;
    window.第二步->下载目录->setText(ToQt(Utf8ToGbk(dir.string() + (trailingSlash ? "/" : ""))));
}

void DownloadRig::UseInstallFlow(const fs::path& installDir) {
    window.第二步->安装目录->setText(ToQt(Utf8ToGbk(installDir.string() + "/")));
    // The hook looks up the install flow when it is called, so it may be set before that flow
    // exists. It counts first, so the end of the download shows even while the installation runs.
    window.SetInstallPackage([this] {
        ++installs;
        installFlow->InstallPackage();
    });
    InstallFlow::Environment environment;
    environment.endProgram = [] {};
    environment.openWithDesktop = [this](const Text& path) { desktopOpened.push_back(path); };
    installFlow.reset();
    installFlow = std::make_unique<InstallFlow>(window, environment);
}

DownloadFlowOptions DownloadRig::FlowOptions(int checkMs, int stallMs) {
    DownloadFlowOptions options;
    options.timings.tickPeriodMs = kTickMs;
    options.timings.checkDelayMs = checkMs;
    options.timings.stallLimitMs = stallMs;
    options.openAddress = [this](const Text& address) { opened.push_back(address); };
    return options;
}

void DownloadRig::MakeFlow(DownloadFlowOptions options) {
    // The old flow goes first; assignment alone would build the new one while the old was still
    // attached to the same window.
    flow.reset();
    flow = std::make_unique<DownloadFlow>(window, std::move(options));
}

// Both flows refer to the window, so they go before it. No flow is left afterwards: the test calls
// MakeFlow again.
void DownloadRig::Reopen() {
    flow.reset();
    installFlow.reset();
    windowSlot_.reset();
    windowSlot_.emplace(state, dialogs, music);
    PrepareWindow();
}

void DownloadRig::PressStart() {
    // Taken before the click, so an earlier install cannot pass for this one: with one install
    // behind it, a second download has to bring the count to 2.
    installsAtStart_ = installs;
    window.第二步->按钮EX2->click();
}

fs::path DownloadRig::PackagePath() const {
    return downloadDir / GbkToUtf8(state.packageFileName);
}

fs::path DownloadRig::ControlPath() const {
    // aria2 keeps its control file beside the download, under the same name with this suffix.
    return downloadDir / (GbkToUtf8(state.packageFileName) + ".aria2");
}

bool DownloadRig::FailureShown() const {
    return !window.窗口EX2->isHidden();
}

std::string DownloadRig::Status() const {
    return Utf8(window.第三步->标签EX10->text());
}

std::string DownloadRig::Detail() const {
    return Utf8(window.第三步->标签EX6->text());
}

std::string DownloadRig::EditBox() const {
    return Utf8(window.窗口EX2->编辑框EX2->toPlainText());
}

Text DownloadRig::EngineStatus() const {
    Text gid = flow->Job().Gid();
    return QueryStatus(state.engine, gid).statusText;
}

void DownloadRig::WaitForTheEngineToLetGo() {
    auto gone = [this] {
        const Text status = EngineStatus();
        return status.empty() || status == "无项目"_gbk;
    };
    ASSERT_TRUE(WaitUntil(gone, std::chrono::seconds(10))) << GbkToUtf8(EngineStatus());
}

void DownloadRig::ExpectFailureDisplay(const std::string& status, const std::string& editBox) {
    EXPECT_FALSE(window.窗口EX2->isHidden());
    EXPECT_FALSE(window.窗口EX2->编辑框EX2->isHidden());
    EXPECT_FALSE(window.窗口EX2->按钮EX1->isHidden());
    EXPECT_TRUE(window.窗口EX2->信息框_内容->isHidden());
    EXPECT_EQ(Status(), status);
    EXPECT_EQ(EditBox(), editBox);
    EXPECT_FALSE(window.时钟1->IsRunning());
    EXPECT_FALSE(window.时钟2->IsRunning());
}

void DownloadRig::ExpectResumableFiles(std::uint64_t size) {
    ASSERT_TRUE(fs::exists(PackagePath()));
    // The partial package already has its full length, so its size doesn't show that bytes are
    // missing; the control record's incomplete ranges do.
    EXPECT_EQ(fs::file_size(PackagePath()), size);
    const auto record = ReadControlRecord(ReadFile(ControlPath()));
    ASSERT_TRUE(record.has_value())
        << "control file of " << fs::file_size(ControlPath()) << " bytes";
    EXPECT_EQ(record->totalLength, size);
    EXPECT_FALSE(IncompleteRanges(*record).empty());
}

void DownloadRig::ResumeToTheEnd(const std::string& payload) {
    // An earlier failure panel left showing would end WaitForTheEnd at once as a failure.
    window.窗口EX2->hide();
    PressStart();
    WaitForTheEnd(payload);
}

void DownloadRig::WaitForTheEnd(const std::string& payload, std::chrono::milliseconds limit) {
    // Either outcome ends the wait, so a failed download is reported with its message and doesn't
    // run into the limit.
    ASSERT_TRUE(WaitUntil([&] { return installs > installsAtStart_ || FailureShown(); }, limit))
        << Status() << " " << Detail();
    ASSERT_FALSE(FailureShown()) << EditBox();
    EXPECT_FALSE(fs::exists(ControlPath()));
    EXPECT_EQ(Sha256Hex(ReadFile(PackagePath())), Sha256Hex(payload));
}

}  // namespace corvane::test
