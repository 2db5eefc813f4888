#include "core/shell/download/download_job.h"

#include <algorithm>

#include "core/installer/install_flow.h"
#include "core/installer/streaming_install.h"
#include "core/platform/paths.h"
#include "core/resolvers/download_address.h"
#include "core/resolvers/magnet_link.h"
#include "core/shell/download/job_log.h"
#include "core/shell/download/task_readings.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

// How often, and how many times at most, the control file is looked for after the hand-over.
constexpr std::chrono::milliseconds kControlFileLook{50};
constexpr int kControlFileLooks = 60;

}  // namespace

Text DownloadedText() {
    return "已下载完成请您选择位置进行安装"_gbk;
}

DownloadJob::DownloadJob(JobPorts ports, JobTimings timings)
    : ports_(ports),
      timings_(timings),
      notes_(ports.log),
      watch_(std::chrono::milliseconds(timings.stallLimitMs)),
      limits_{timings.resolveAgainLimit, std::chrono::milliseconds(timings.resolveAgainSpacingMs),
              std::chrono::milliseconds(timings.outageLimitMs),
              std::chrono::milliseconds(timings.outageFirstWaitMs)},
      poller_(ports.clock, ports.engine, *this),
      supervisor_(ports.clock, ports.engine, *this,
                  std::chrono::milliseconds(timings.engineSilenceMs)),
      resolution_(ports.clock, ports.resolver),
      update_(ports.clock, ports.installation, notes_) {}

void DownloadJob::Handle(const JobEvent& event) {
    struct Visitor {
        DownloadJob& job;
        void operator()(const StartPressed& e) {
            job.Start(e.context, e.downloadDir, e.installDir);
        }
        void operator()(TickFired) { job.Tick(); }
        void operator()(CheckFired) { job.Check(); }
        void operator()(PausePressed) { job.TogglePause(); }
        void operator()(InstallChoice e) { job.installWhenDownloaded_ = e.installWhenDownloaded; }
    };
    std::visit(Visitor{*this}, event);
}

bool DownloadJob::Busy() const {
    return phase_ == JobPhase::CheckingPackage || phase_ == JobPhase::Resolving ||
           phase_ == JobPhase::HandingOver || phase_ == JobPhase::SwitchingSource ||
           phase_ == JobPhase::ResolvingAgain || phase_ == JobPhase::WaitingForServer ||
           phase_ == JobPhase::Updating;
}

bool DownloadJob::Holding() const {
    return (phase_ == JobPhase::Downloading || phase_ == JobPhase::Paused ||
            phase_ == JobPhase::RestartingEngine) &&
           HasTask();
}

bool DownloadJob::HeldPaused() const {
    return phase_ == JobPhase::Paused || (Restarting() && pausedAtRestart_);
}

Text DownloadJob::PackagePath() const {
    return corvane::PackagePath(directory_, context_.packageFileName);
}

void DownloadJob::Render() {
    ports_.host.Show(view_);
}

void DownloadJob::SetPhase(JobPhase phase) {
    phase_ = phase;
    ShowPauseButton();
}

void DownloadJob::LeaveTask(JobPhase next) {
    ++run_;
    poller_.StopEndQueries();
    SetPhase(next);
    ports_.clock.SetPeriod(JobTimer::Tick, 0);
    ports_.clock.SetPeriod(JobTimer::Check, 0);
}

void DownloadJob::Start(const JobContext& context, const Text& downloadDir,
                        const Text& installDir) {
    if (Busy()) {
        return;
    }
    context_ = context;
    directory_ = downloadDir;
    installDir_ = installDir;
    freeSpaceMiB_ = ports_.files.FreeSpaceMiB(directory_);
    ports_.host.ShowPage(JobPage::Progress);
    ports_.files.SaveDownloadDirectory(directory_);
    DropTornControlFile();
    const UpdateStep::Found found = update_.Look(installDir_, *context_.remote);
    if (found == UpdateStep::Found::Current) {
        ShowInstalled(CurrentText());
        return;
    }
    if (StartFromPackage()) {
        return;
    }
    // Every press starts from the document's first source.
    SourceList sources = ListSources(*context_.remote);
    for (const std::string& line : sources.skipped) {
        notes_.Warn(line);
    }
    plan_ = FailoverPlan(std::move(sources.sources));
    notes_.Step("start: " + std::to_string(plan_.Count()) + " source(s), package " +
                GbkToUtf8(context_.packageFileName));
    extractionTried_ = false;
    session_ = SourceSession();
    SetPhase(JobPhase::Resolving);
    ResolveCurrentSource();
}

void DownloadJob::ResolveCurrentSource() {
    const DownloadSource source = plan_.Current();
    DownloadRequest request{WithSource(*context_.remote, source), *context_.settings,
                            context_.packageFileName, directory_, resolverCookies_};
    notes_.Step(std::string(phase_ == JobPhase::ResolvingAgain ? "resolve again" : "resolve") +
                ": source " + std::to_string(source.number) + " (" + GbkToUtf8(source.driveName) +
                ")");
    AddressResolution::Handlers handlers;
    handlers.slow = [this, source] {
        if (phase_ != JobPhase::ResolvingAgain) {
            view_.status = ResolvingText(source);
            Render();
        }
    };
    handlers.done = [this](DownloadResolution result) { SourceResolved(std::move(result)); };
    handlers.overdue = [this] { ResolutionOverdue(); };
    resolution_.Start(std::move(request),
                      std::chrono::seconds(context_.settings->resolveDeadlineSeconds),
                      std::move(handlers));
}

void DownloadJob::SourceResolved(DownloadResolution result) {
    // A task the health check was looking at is gone; the checks start afresh.
    checkOut_ = false;
    const bool usable = result.link && IsDownloadAddress(result.link->url);
    notes_.Step("resolved: source " + std::to_string(plan_.Current().number) + ", " +
                (usable ? "address " + LoggedAddress(result.link->url) : "no address"));
    if (!usable && phase_ == JobPhase::ResolvingAgain) {
        ResolvingAgainFailed();
        return;
    }
    if (!usable) {
        resolverCookies_ = result.feishuCookies;
        if (FailOver(SourceFailure::NoAddress, false)) {
            return;
        }
    }
    // The last source's result goes to the engine as it is: the engine's failure is shown.
    FinishStart(std::move(result));
}

void DownloadJob::ResolutionOverdue() {
    notes_.Step("resolution past its deadline: source " + std::to_string(plan_.Current().number));
    if (phase_ == JobPhase::ResolvingAgain) {
        ResolvingAgainFailed();
    } else if (!FailOver(SourceFailure::ResolveTimeout, false)) {
        Report({ResolveTimeoutFailure(context_.documentId, plan_.Current())});
    }
}

void DownloadJob::FinishStart(DownloadResolution resolution) {
    resolverCookies_ = resolution.feishuCookies;
    if (update_.Pending() && resolution.link && IsDownloadAddress(resolution.link->url)) {
        StartUpdate(std::move(resolution));
        return;
    }
    link_.reset();
    if (!resolution.link) {
        // Nothing to hand over: the checks find the download that never starts.
        SetPhase(JobPhase::Downloading);
        StartTimers();
        return;
    }
    resolution.link->directory = directory_;
    link_ = *resolution.link;
    SetPhase(JobPhase::HandingOver);
    ports_.engine.Add(*link_, false, [this](Text gid) { Added(std::move(gid)); });
}

void DownloadJob::Added(Text gid) {
    gid_ = std::move(gid);
    notes_.Step(gid_.empty() ? "hand-over: the engine made no task" : "hand-over: task " + gid_);
    SetPhase(JobPhase::Downloading);
    // A magnet link the engine cannot read makes no task: its error is shown now, not as a
    // download of unknown size at the check.
    if (gid_.empty() && link_ && IsMagnetLink(link_->url)) {
        Report({MagnetRefusedFailure(context_.documentId)});
        return;
    }
    StartTimers();
}

void DownloadJob::StartTimers() {
    watch_.Start(ports_.clock.Now());
    supervisor_.Start();
    ports_.clock.SetPeriod(JobTimer::Tick, timings_.tickPeriodMs);
    ports_.clock.SetPeriod(JobTimer::Check, timings_.checkDelayMs);
    shownView_ = {};
    ++run_;
    poller_.StopEndQueries();
    ShowPauseButton();
    if (!HasTask()) {
        return;
    }
    // Before the first tick nothing tells how far the download is: a package that completes
    // within that first period (a fast link, a small package) is handed over as soon as it is
    // complete, not at the tick.
    poller_.AskAgainSoon(
        static_cast<int>(std::chrono::milliseconds(timings_.tickPeriodMs) / kEndQueryInterval));
    WatchControlFile(run_, kControlFileLooks);
    // A package that is extracted as it downloads starts that within the first period, not at
    // the first tick. A swarm's pieces come in any order: nothing follows it.
    if (!extractionTried_ && StreamsWhileDownloading(context_.packageFileName) &&
        !IsHandedToUserArchiver(context_.packageFileName) && !IsMagnetLink(link_->url)) {
        poller_.Follow();
    }
}

void DownloadJob::WatchControlFile(std::uint64_t run, int looksLeft) {
    // Until the engine's control file is first kept, it is looked for often: a disk that fills
    // within the first second would otherwise leave nothing to put back.
    if (run != run_ || looksLeft <= 0 || !Holding() ||
        ports_.controlFiles.Remember(PackagePath())) {
        return;
    }
    ports_.clock.After(kControlFileLook,
                       [this, run, looksLeft] { WatchControlFile(run, looksLeft - 1); });
}

void DownloadJob::Tick() {
    if (link_ && phase_ != JobPhase::Failed && phase_ != JobPhase::RestartingEngine &&
        phase_ != JobPhase::Complete) {
        supervisor_.Check(*link_);
    }
    if (phase_ != JobPhase::RestartingEngine) {
        poller_.Tick();
    }
}

void DownloadJob::Shown(const StatusSnapshot& snapshot) {
    // A query that went to a lost engine names a task the engine has no more.
    if (EngineAnswered(snapshot)) {
        gid_ = snapshot.gid;
    }
    // A failure or the close button stopped the display meanwhile: it stays as it is. A query
    // no engine answered leaves the progress shown as it was.
    if (!ports_.clock.Running(JobTimer::Tick) || !EngineAnswered(snapshot)) {
        return;
    }
    supervisor_.Answered();
    if (session_.SizeUnchecked() && session_.CheckSize(snapshot) == SizeVerdict::StartOver) {
        StartOver();
        return;
    }
    MonitorView view = MonitorTickView(snapshot, shownView_);
    if (session_.Observe(snapshot)) {
        notes_.Step("outage over: bytes come again");
    }
    if (session_.WaitingForServer(snapshot)) {
        view.detail = TextLeftOf(view.detail, " 剩余："_gbk) + WaitingRemainder();
    }
    shownView_ = view;
    watch_.Observe(snapshot, ports_.clock.Now());
    ports_.controlFiles.Remember(PackagePath());
    if (snapshot.severalFiles && !view.complete) {
        ports_.files.MarkIncomplete(PackagePath());
    }
    FollowWithExtraction(snapshot);
    if (view.stopTicking) {
        ports_.clock.SetPeriod(JobTimer::Tick, 0);
    }
    view_.progress = view.progress;
    view_.detail = view.detail;
    view_.status = view.status;
    view_.swarm = view.swarm;
    view_.caption = view.caption;
    Render();
    if (view.full) {
        ports_.clock.SetPeriod(JobTimer::Check, 0);
    }
    if (view.complete && snapshot.fetchingMetadata) {
        // The swarm's torrent arrived but the engine made no task of it (metadata it rejects,
        // file names it refuses): there is no package, whatever the task's state says.
        Report({MagnetRefusedFailure(context_.documentId)});
    } else if (view.complete) {
        Completed(snapshot);
    } else if (auto failure = EngineFailure(snapshot, context_.documentId)) {
        EngineFailed(snapshot, *failure);
    } else {
        poller_.AskAgainSoon(
            EndQueries(snapshot, std::chrono::milliseconds(timings_.tickPeriodMs)));
    }
}

void DownloadJob::Completed(const StatusSnapshot& snapshot) {
    ports_.extraction.Complete();
    poller_.StopEndQueries();
    SetPhase(JobPhase::Complete);
    notes_.Step("complete: " + std::to_string(snapshot.totalLength) + " bytes");
    if (snapshot.severalFiles) {
        ports_.files.RemoveTorrentLeftovers(directory_, Utf16ToGbk(snapshot.taskName),
                                            context_.packageFileName);
    }
    if (installWhenDownloaded_) {
        ports_.host.Install();
    } else {
        ports_.host.OfferInstall(DownloadedText());
    }
}

}  // namespace corvane
