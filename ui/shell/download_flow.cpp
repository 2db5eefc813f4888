#include "ui/shell/download_flow.h"

#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/engine/engine_launch.h"
#include "core/engine/engine_worker.h"
#include "core/installer/install_flow.h"
#include "core/installer/package_feed.h"
#include "core/installer/streaming_install.h"
#include "core/platform/desktop_launch.h"
#include "core/platform/disk_space.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/resolvers/download_address.h"
#include "core/resolvers/magnet_link.h"
#include "core/shell/window_commands.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

std::int64_t FreeSpaceOf(const Text& directory) {
    std::int64_t used = 0, free = 0, total = 0;
    QueryDiskSpace(directory, used, free, total);
    return free;
}

// The edit box breaks lines at LF only.
QString EditBoxText(const Text& text) {
    return ToQt(ReplaceText(text, "\r\n", "\n"));
}

void DeleteFile(const Text& path) {
    std::error_code ignored;
    std::filesystem::remove(FsPath(path), ignored);
}

// A decimal count as the engine sends it; 0 when it is not one.
std::uint64_t CountFrom(const Text& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end ? value : 0;
}

// How long a resolution runs before the status line names the source being resolved.
constexpr int kResolvingTextMs = 2000;
// How long a resolution past its deadline may still talk to its drive.
constexpr std::chrono::seconds kLateResolutionGrace{2};

}  // namespace

// What a worker's result, run on the flow's thread, is handed to: the flow, as long as it
// exists.
struct DownloadFlow::Mailbox {
    DownloadFlow* Flow() {
        std::lock_guard lock(mutex);
        return flow;
    }

    std::mutex mutex;
    DownloadFlow* flow = nullptr;
};

DownloadFlow::DownloadFlow(MainWindow& window, DownloadFlowOptions options)
    : QObject(&window),
      window_(window),
      state_(window.State()),
      options_(std::move(options)),
      mailbox_(std::make_shared<Mailbox>()),
      watch_(std::chrono::milliseconds(options_.stallLimitMs)),
      engineWatch_(std::chrono::milliseconds(options_.engineSilenceMs)),
      packageCheck_(window.WindowCalls()) {
    if (!options_.freeSpaceMiB) {
        options_.freeSpaceMiB = FreeSpaceOf;
    }
    if (!options_.openAddress) {
        options_.openAddress = [](const Text& address) { OpenWithDefaultHandler(address); };
    }
    mailbox_->flow = this;
    window_.SetStartDownload([this] { StartDownload(); });
    window_.时钟1->SetHandler([this] { MonitorTick(); });
    window_.时钟2->SetHandler([this] { HealthCheck(); });
    connect(window_.第三步->暂停按钮, &QPushButton::clicked, this, &DownloadFlow::TogglePause);
    endQueries_.setInterval(kEndQueryInterval);
    connect(&endQueries_, &QTimer::timeout, this, &DownloadFlow::EndQuery);
}

DownloadFlow::~DownloadFlow() {
    // A resolution still running finishes on its own and finds nobody to tell.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->flow = nullptr;
}

Text DownloadFlow::DownloadDirectory() const {
    return FromQt(window_.第二步->下载目录->text());
}

void DownloadFlow::StartDownload() {
    if (resolving_) {
        return;
    }
    if (packageCheck_.Running()) {
        return;
    }
    const Text directory = DownloadDirectory();
    state_.freeSpaceMiB = options_.freeSpaceMiB(directory);
    window_.SetWizardPage(3);
    SaveDownloadDirectory(state_.workDir, directory);
    if (window_.第二步->安装目录->text().isEmpty()) {
        window_.第二步->安装目录->setText(ToQt(directory));
    }
    if (PackageComplete(directory, state_.packageFileName)) {
        if (auto checksum = ParseFileChecksum(state_.remote.fileChecksum)) {
            CheckPackage(*checksum);
            return;
        }
        window_.InstallPackage();
        return;
    }

    // Every press starts from the document's first source.
    SourceList sources = ListSources(state_.remote);
    for (const std::string& line : sources.skipped) {
        std::fprintf(stderr, "corvane: %s\n", line.c_str());
    }
    plan_ = FailoverPlan(std::move(sources.sources));
    extractionTried_ = false;
    sizeUnchecked_ = false;
    resumedFromEarlierSource_ = false;
    ResolveCurrentSource();
}

void DownloadFlow::FinishStart(DownloadResolution resolution) {
    feishuCookies_ = resolution.feishuCookies;
    link_.reset();
    if (!resolution.link) {
        resolving_ = false;
        StartTimers();
        return;
    }
    resolution.link->directory = DownloadDirectory();
    link_ = *resolution.link;
    window_.EngineClient().AddDownload(state_.engine, *resolution.link,
                                       Answer<Text>([this](Text gid) {
                                           resolving_ = false;
                                           state_.taskGid = std::move(gid);
                                           StartTimersUnlessRefused();
                                       }));
}

void DownloadFlow::StartTimersUnlessRefused() {
    // A magnet link the engine cannot read makes no task: its error is shown now, not as a
    // download of unknown size at the check.
    if (state_.taskGid.empty() && link_ && IsMagnetLink(link_->url)) {
        Report({MagnetRefusedFailure(state_.documentId)});
        return;
    }
    StartTimers();
}

void DownloadFlow::StartTimers() {
    watch_.Start(DownloadWatch::Clock::now());
    engineWatch_.Start(EngineWatch::Clock::now());
    window_.时钟1->SetPeriod(options_.tickPeriodMs);
    window_.时钟2->SetPeriod(options_.checkDelayMs);
    downloading_ = link_.has_value() && !state_.taskGid.empty();
    paused_ = false;
    shownView_ = {};
    ++job_;
    endQueries_.stop();
    endQueriesLeft_ = 0;
    ShowPauseButton();
    // Before the first tick nothing tells how far the download is: a package that completes
    // within that first period (a fast link, a small package) is handed over as soon as it
    // is complete, not at the tick.
    if (downloading_) {
        AskAgainSoon(
            static_cast<int>(std::chrono::milliseconds(options_.tickPeriodMs) / kEndQueryInterval));
    }
}

void DownloadFlow::MonitorTick() {
    WatchEngine();
    if (queryOut_ || restarting_) {
        return;
    }
    queryOut_ = true;
    window_.EngineClient().QueryStatus(state_.engine, state_.taskGid,
                                       Answer<StatusSnapshot>([this](StatusSnapshot snapshot) {
                                           queryOut_ = false;
                                           ShowTick(snapshot);
                                       }));
}

void DownloadFlow::ShowTick(const StatusSnapshot& snapshot) {
    // A query that went to a lost engine names a task the engine has no more.
    if (EngineAnswered(snapshot)) {
        state_.taskGid = snapshot.gid;
    }
    // A failure or the close button stopped the display meanwhile: it stays as it is. A query
    // no engine answered leaves the progress shown as it was.
    if (!window_.时钟1->IsRunning() || !EngineAnswered(snapshot)) {
        return;
    }
    engineWatch_.Answered(EngineWatch::Clock::now());
    if (sizeUnchecked_ && !CheckNewSize(snapshot)) {
        return;
    }
    const MonitorView view = MonitorTickView(snapshot, shownView_);
    shownView_ = view;
    watch_.Observe(snapshot, DownloadWatch::Clock::now());
    controlFile_.Remember(PackagePath(DownloadDirectory(), state_.packageFileName));
    if (snapshot.severalFiles && !view.complete) {
        MarkPackageIncomplete(PackagePath(DownloadDirectory(), state_.packageFileName));
    }
    FollowWithExtraction(snapshot);
    if (view.stopTicking) {
        window_.时钟1->SetPeriod(0);
    }
    DownloadPage& page = *window_.第三步;
    page.进度条EX1->setValue(view.progress);
    page.标签EX6->setText(ToQt(view.detail));
    page.标签EX10->setText(ToQt(view.status));
    page.标签P2P->setText(ToQt(view.swarm));
    page.标签P2P->setVisible(!view.swarm.empty());
    window_.setWindowTitle(ToQt(view.caption));
    if (view.full) {
        window_.时钟2->SetPeriod(0);
    }
    if (view.complete) {
        window_.Streaming().Complete();
        endQueries_.stop();
        downloading_ = false;
        ShowPauseButton();
        if (snapshot.severalFiles) {
            RemoveTorrentLeftovers(DownloadDirectory(), Utf16ToGbk(snapshot.taskName),
                                   state_.packageFileName);
        }
        HandOver();
    } else if (auto failure = EngineFailure(snapshot, state_.documentId)) {
        const SourceFailure cause = EngineErrorFailure(snapshot.errorText);
        if (cause == SourceFailure::ChecksumMismatch && resumedFromEarlierSource_) {
            // The wrong bytes may be the ones an earlier source left: this source, not yet
            // shown wrong, downloads the package once from its first byte.
            StartOver();
        } else if (!FailOver(cause, failure->deletePackage)) {
            Report({*failure});
        }
    } else {
        AskAgainSoon(EndQueries(snapshot, std::chrono::milliseconds(options_.tickPeriodMs)));
    }
}

void DownloadFlow::AskAgainSoon(int queries) {
    endQueriesLeft_ = queries;
    if (queries <= 0) {
        endQueries_.stop();
    } else if (!endQueries_.isActive()) {
        endQueries_.start();
    }
}

void DownloadFlow::EndQuery() {
    // Each firing counts, answered or not: the queries end within the period they cover.
    if (endQueriesLeft_-- <= 0 || !window_.时钟1->IsRunning()) {
        endQueries_.stop();
        return;
    }
    // One query at a time; a tick's query out will bring the news as soon.
    if (endQueryOut_ || queryOut_ || restarting_ || paused_ || pauseOut_) {
        return;
    }
    endQueryOut_ = true;
    window_.EngineClient().QueryStatus(
        state_.engine, state_.taskGid,
        Answer<StatusSnapshot>([this, job = job_](StatusSnapshot snapshot) {
            endQueryOut_ = false;
            // Whatever else it says waits for the next tick, which shows it in its rhythm.
            if (job == job_ && !restarting_ && EngineAnswered(snapshot) && TaskComplete(snapshot)) {
                ShowTick(snapshot);
            }
        }));
}

void DownloadFlow::WatchEngine() {
    if (!link_ || reporting_ || restarting_) {
        return;
    }
    const auto pid = static_cast<pid_t>(state_.engine.pid);
    switch (engineWatch_.Check(pid > 0 && ProcessRunning(pid), EngineWatch::Clock::now())) {
        case EngineWatch::Action::None:
            return;
        case EngineWatch::Action::Restart:
            RestartEngine();
            return;
        case EngineWatch::Action::GiveUp:
            Report({EngineLostFailure(state_.documentId)});
            return;
    }
}

void DownloadFlow::RestartEngine() {
    restarting_ = true;
    ShowPauseButton();
    auto relaunch = [engine = state_.engine, settings = state_.settings,
                     params = state_.engineLaunch, probeMs = state_.engineProbeWindowMs]() mutable {
        const bool launched = RelaunchEngine(engine, settings, params, probeMs);
        return std::make_pair(launched, engine);
    };
    try {
        std::thread([mailbox = mailbox_, calls = window_.WindowCalls(), relaunch]() mutable {
            auto [launched, engine] = relaunch();
            calls->Post([mailbox, launched, engine] {
                if (DownloadFlow* flow = mailbox->Flow()) {
                    flow->EngineRestarted(launched, engine);
                }
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the relaunch runs here, as the window's own work.
        auto [launched, engine] = relaunch();
        EngineRestarted(launched, engine);
    }
}

void DownloadFlow::EngineRestarted(bool launched, const EngineEndpoint& engine) {
    state_.engine = engine;
    if (!launched) {
        restarting_ = false;
        Report({EngineLostFailure(state_.documentId)});
        return;
    }
    auto added = Answer<Text>([this](Text gid) {
        restarting_ = false;
        state_.taskGid = std::move(gid);
        engineWatch_.Restarted(EngineWatch::Clock::now());
        ShowPauseButton();
    });
    if (paused_) {
        // A task the user paused stays paused: the new engine fetches nothing until resumed.
        window_.EngineClient().AddPausedDownload(state_.engine, *link_, std::move(added));
    } else {
        window_.EngineClient().AddDownload(state_.engine, *link_, std::move(added));
    }
}

void DownloadFlow::FollowWithExtraction(const StatusSnapshot& snapshot) {
    StreamingInstall& streaming = window_.Streaming();
    const std::uint64_t total = CountFrom(snapshot.totalLength);
    if (!extractionTried_) {
        // A swarm's pieces come in any order, and its directory cannot be fetched ahead.
        if (!link_ || !downloading_ || total == 0 || snapshot.torrent ||
            !StreamsWhileDownloading(state_.packageFileName) ||
            IsHandedToUserArchiver(state_.packageFileName)) {
            return;
        }
        extractionTried_ = true;
        streaming.Start(PackagePath(DownloadDirectory(), state_.packageFileName),
                        FromQt(window_.第二步->安装目录->text()), total, FetchFromTask(*link_));
    }
    if (streaming.Started()) {
        streaming.Advance(
            ContiguousBytes(snapshot.bitfield, CountFrom(snapshot.pieceLength), total));
    }
}

void DownloadFlow::HandOver() {
    if (window_.第三步->是否自动安装->isChecked()) {
        window_.InstallPackage();
        return;
    }
    InformationPanel& panel = *window_.窗口EX2;
    panel.ShowMessage(QStringLiteral("已下载完成请您选择位置进行安装"));
    panel.按钮EX1->hide();
    panel.安装错误按钮->show();
}

void DownloadFlow::HealthCheck() {
    // An engine slower than the timer's period: the check under way is the one check.
    if (checking_ || restarting_) {
        return;
    }
    // A paused download is not judged: the checks go on once it is resumed.
    if (paused_ || pauseOut_) {
        return;
    }
    if (!watch_.TakeFirstCheck()) {
        if (auto failure = watch_.LaterFailure(DownloadWatch::Clock::now(), state_.documentId)) {
            if (!FailOver(SourceFailure::Stalled, failure->deletePackage)) {
                Report({*failure});
            }
        }
        return;
    }
    checking_ = true;
    window_.EngineClient().QueryStatus(
        state_.engine, state_.taskGid,
        Answer<StatusSnapshot>([this](StatusSnapshot snapshot) { Check(snapshot); }));
}

void DownloadFlow::Check(const StatusSnapshot& snapshot) {
    if (EngineAnswered(snapshot)) {
        state_.taskGid = snapshot.gid;
    }
    // A failure the ticks saw meanwhile is being (or has been) reported: this check has
    // nothing to add.
    if (reporting_ || !window_.时钟2->IsRunning()) {
        return;
    }
    if (!EngineAnswered(snapshot)) {
        // The engine is lost for the moment; the ticks bring it back, and the later checks
        // watch the download from here.
        checking_ = false;
        window_.时钟2->SetPeriod(options_.tickPeriodMs);
        return;
    }
    if (paused_ || pauseOut_ || TaskPaused(snapshot)) {
        // Paused meanwhile: the display shows no speed, and the check runs after the resume.
        checking_ = false;
        watch_.FirstCheckAgain();
        return;
    }
    HealthInputs inputs;
    inputs.totalLength = snapshot.totalLength;
    inputs.completedLength = snapshot.completedLength;
    inputs.freeSpaceMiB = state_.freeSpaceMiB;
    inputs.detail = FromQt(window_.第三步->标签EX6->text());
    inputs.status = FromQt(window_.第三步->标签EX10->text());
    inputs.page = window_.WizardPage();
    inputs.documentId = state_.documentId;
    inputs.shareAddress = plan_.Current().shareAddress;
    inputs.fetchingMetadata = snapshot.fetchingMetadata;
    inputs.connections = snapshot.connections;
    std::vector<HealthFailure> failures = HealthCheckFailures(inputs);
    if (failures.empty()) {
        checking_ = false;
        // From now on the check looks for a download that stopped moving.
        window_.时钟2->SetPeriod(options_.tickPeriodMs);
        return;
    }
    const bool deletePackage = std::any_of(failures.begin(), failures.end(),
                                           [](const HealthFailure& f) { return f.deletePackage; });
    if (FailOver(HealthFailureCause(failures), deletePackage)) {
        return;
    }
    Report(std::move(failures));
}

void DownloadFlow::Report(std::vector<HealthFailure> failures) {
    // Nothing the failed download wrote is installed.
    window_.Streaming().Stop();
    checking_ = true;
    reporting_ = true;
    downloading_ = false;
    ShowPauseButton();
    failuresLeft_ = std::move(failures);
    window_.时钟1->SetPeriod(0);
    ReportNextFailure();
}

void DownloadFlow::ReportNextFailure() {
    if (failuresLeft_.empty()) {
        checking_ = false;
        reporting_ = false;
        window_.时钟2->SetPeriod(0);
        return;
    }
    HealthFailure failure = failuresLeft_.front();
    failuresLeft_.erase(failuresLeft_.begin());
    // The files are dealt with once the engine has let go of the task, so it writes none of
    // them again.
    window_.EngineClient().RemoveTask(state_.engine, state_.taskGid,
                                      Answer<Text>([this, failure](Text gid) {
                                          state_.taskGid = std::move(gid);
                                          ShowFailure(failure);
                                          ReportNextFailure();
                                      }));
}

void DownloadFlow::ShowFailure(const HealthFailure& failure) {
    const Text package = PackagePath(DownloadDirectory(), state_.packageFileName);
    if (failure.deletePackage) {
        // A file that cannot be deleted is left as it is.
        DeleteFile(package);
        DeleteFile(ControlFilePath(package));
    } else {
        // The engine has let go: a control file it could not write is put back.
        controlFile_.Restore(package);
    }
    InformationPanel& panel = *window_.窗口EX2;
    panel.信息框_内容->hide();
    panel.编辑框EX2->setPlainText(EditBoxText(failure.detail));
    panel.编辑框EX2->show();
    panel.按钮EX1->show();
    panel.show();
    panel.raise();
    if (!failure.status.empty()) {
        window_.第三步->标签EX10->setText(ToQt(failure.status));
    }
    if (failure.openWebPage) {
        options_.openAddress(state_.webPageAddress);
    }
    if (failure.backToDirectoryPage) {
        window_.SetWizardPage(2);
    }
}

void DownloadFlow::TogglePause() {
    if (!options_.pausable || !downloading_ || pauseOut_ || restarting_ || reporting_) {
        return;
    }
    pauseOut_ = true;
    ShowPauseButton();
    const bool resume = paused_;
    auto answered = Answer<bool>([this, resume, gid = state_.taskGid](bool accepted) {
        PauseAnswered(resume, gid, accepted);
    });
    if (resume) {
        window_.EngineClient().ResumeTask(state_.engine, state_.taskGid, std::move(answered));
    } else {
        window_.EngineClient().PauseTask(state_.engine, state_.taskGid, std::move(answered));
    }
}

void DownloadFlow::PauseAnswered(bool resumed, const Text& gid, bool accepted) {
    pauseOut_ = false;
    // A refusal, or an answer about a task this job no longer follows, changes nothing.
    if (accepted && downloading_ && gid == state_.taskGid) {
        paused_ = !resumed;
        if (!resumed) {
            watch_.Pause();
        } else {
            watch_.Resume(DownloadWatch::Clock::now());
            // The one-time check reads the speed: it waits its full delay again, for the
            // engine to take the download up.
            if (watch_.FirstCheckPending() && window_.时钟2->IsRunning()) {
                window_.时钟2->SetPeriod(options_.checkDelayMs);
            }
        }
    }
    ShowPauseButton();
}

void DownloadFlow::ShowPauseButton() {
    QPushButton* button = window_.第三步->暂停按钮;
    button->setText(paused_ ? QStringLiteral("继续") : QStringLiteral("暂停"));
    button->setEnabled(!pauseOut_ && !restarting_);
    button->setVisible(options_.pausable && downloading_);
}

void DownloadFlow::ResolveCurrentSource() {
    const DownloadSource source = plan_.Current();
    const auto deadline = std::chrono::seconds(state_.settings.resolveDeadlineSeconds);
    DownloadRequest request{WithSource(state_.remote, source), state_.settings,
                            state_.packageFileName, DownloadDirectory(), feishuCookies_};
    // The drive's exchanges stop a little after the window has moved on, so the window's own
    // timer always decides and a thread left behind ends soon after it.
    request.deadline = std::chrono::steady_clock::now() + deadline + kLateResolutionGrace;
    resolving_ = true;
    const std::uint64_t resolution = ++resolutions_;
    awaited_ = resolution;
    QTimer::singleShot(kResolvingTextMs, this, [this, resolution, source] {
        if (awaited_ == resolution) {
            window_.第三步->标签EX10->setText(ToQt(ResolvingText(source)));
        }
    });
    QTimer::singleShot(deadline, this, [this, resolution] { ResolutionOverdue(resolution); });
    // Resolvers block for as long as the drive takes and cannot be stopped in an exchange;
    // the window keeps working meanwhile. A thread left behind talks to its drive for at most
    // the grace past the deadline, holding only its copy of the request, and what it finds is
    // dropped: it can change nothing here.
    try {
        std::thread([mailbox = mailbox_, calls = window_.WindowCalls(), request, resolution] {
            DownloadResolution result = ResolveDownload(request);
            // Delivered on the flow's thread, and dropped if the flow goes first.
            calls->Post([mailbox, resolution, result = std::move(result)]() mutable {
                if (DownloadFlow* flow = mailbox->Flow()) {
                    flow->SourceResolved(resolution, std::move(result));
                }
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the resolution runs here, as the window's own work.
        SourceResolved(resolution, ResolveDownload(request));
    }
}

void DownloadFlow::SourceResolved(std::uint64_t resolution, DownloadResolution result) {
    if (resolution != awaited_) {
        return;  // past its deadline: the job has gone on without it
    }
    awaited_ = 0;
    // A task the health check was looking at is gone; the checks start afresh.
    checking_ = false;
    const bool usable = result.link && IsDownloadAddress(result.link->url);
    if (!usable) {
        feishuCookies_ = result.feishuCookies;
        if (FailOver(SourceFailure::NoAddress, false)) {
            return;
        }
    }
    // The last source's result goes to the engine as it is: the engine's failure is shown.
    FinishStart(std::move(result));
}

void DownloadFlow::ResolutionOverdue(std::uint64_t resolution) {
    if (resolution != awaited_) {
        return;
    }
    awaited_ = 0;  // whatever it brings later is dropped
    if (FailOver(SourceFailure::ResolveTimeout, false)) {
        return;
    }
    resolving_ = false;
    Report({ResolveTimeoutFailure(state_.documentId, plan_.Current())});
}

bool DownloadFlow::FailOver(SourceFailure failure, bool deletePackage) {
    const std::optional<DownloadSource> next = plan_.Next(failure);
    if (!next) {
        return false;
    }
    resolving_ = true;
    downloading_ = false;
    ShowPauseButton();
    window_.时钟1->SetPeriod(0);
    window_.时钟2->SetPeriod(0);
    const Text status = SwitchingText(*next);
    window_.第三步->标签EX10->setText(ToQt(status));
    if (options_.switchingShown) {
        options_.switchingShown(status);
    }
    if (!link_) {
        // The failed source never became a task.
        LeaveSource(deletePackage);
        return true;
    }
    // The files are judged once the engine has let go of the task, so it writes none of them
    // again.
    link_.reset();
    window_.EngineClient().RemoveTask(state_.engine, state_.taskGid,
                                      Answer<Text>([this, deletePackage](Text gid) {
                                          state_.taskGid = std::move(gid);
                                          LeaveSource(deletePackage);
                                      }));
    return true;
}

void DownloadFlow::LeaveSource(bool deletePackage) {
    // Another source's bytes may differ from the ones already extracted.
    window_.Streaming().Stop();
    const Text package = PackagePath(DownloadDirectory(), state_.packageFileName);
    partialTotal_ = deletePackage ? 0 : PartialPackageTotal(package);
    if (partialTotal_ == 0) {
        // Without a whole control file the package cannot resume: left there, the engine
        // would refuse it or a later start take it for finished.
        DeleteFile(package);
        DeleteFile(ControlFilePath(package));
    }
    sizeUnchecked_ = partialTotal_ > 0;
    // Kept, the partial package holds the earlier source's bytes, whether or not a tick sees
    // the new task before the engine's check ends it.
    resumedFromEarlierSource_ = partialTotal_ > 0;
    ResolveCurrentSource();
}

bool DownloadFlow::CheckNewSize(const StatusSnapshot& snapshot) {
    switch (CompareSizes(partialTotal_, snapshot.totalLength)) {
        case SizeVerdict::Wait:
            // A task that fails before it has a size fails as any other.
            sizeUnchecked_ = snapshot.statusText != "error";
            return true;
        case SizeVerdict::Resume:
            sizeUnchecked_ = false;
            return true;
        case SizeVerdict::StartOver:
            sizeUnchecked_ = false;
            StartOver();
            return false;
    }
    return true;
}

void DownloadFlow::StartOver() {
    window_.Streaming().Stop();
    // From its first byte, the package is this source's alone.
    resumedFromEarlierSource_ = false;
    resolving_ = true;
    downloading_ = false;
    ShowPauseButton();
    window_.时钟1->SetPeriod(0);
    window_.时钟2->SetPeriod(0);
    window_.EngineClient().RemoveTask(
        state_.engine, state_.taskGid, Answer<Text>([this](Text gid) {
            state_.taskGid = std::move(gid);
            const Text package = PackagePath(DownloadDirectory(), state_.packageFileName);
            DeleteFile(package);
            DeleteFile(ControlFilePath(package));
            if (!link_) {
                return;
            }
            window_.EngineClient().AddDownload(state_.engine, *link_,
                                               Answer<Text>([this](Text newGid) {
                                                   resolving_ = false;
                                                   checking_ = false;
                                                   state_.taskGid = std::move(newGid);
                                                   StartTimers();
                                               }));
        }));
}

void DownloadFlow::CheckPackage(const FileChecksum& checksum) {
    DownloadPage& page = *window_.第三步;
    page.标签EX10->setText(QStringLiteral("正在校验安装包"));
    page.进度条EX1->setValue(0);
    packageCheck_.Start(
        PackagePath(DownloadDirectory(), state_.packageFileName), checksum,
        [this](int percent) { window_.第三步->进度条EX1->setValue(percent); },
        [this](bool matches) { PackageChecked(matches); });
}

void DownloadFlow::PackageChecked(bool matches) {
    if (matches) {
        window_.InstallPackage();
        return;
    }
    const Text package = PackagePath(DownloadDirectory(), state_.packageFileName);
    DeleteFile(package);
    DeleteFile(ControlFilePath(package));
    if (FileExists(package)) {
        // The wrong bytes cannot be removed: they are never installed, and the user is told.
        ShowFailure(ChecksumFailure(state_.documentId));
        return;
    }
    // The normal start, which now finds no package and downloads it.
    StartDownload();
}

}  // namespace corvane
