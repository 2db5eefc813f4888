#include "core/shell/download_job.h"

#include <algorithm>
#include <cstdio>

#include "core/engine/engine_client.h"
#include "core/installer/install_flow.h"
#include "core/installer/record_writer.h"
#include "core/installer/streaming_install.h"
#include "core/platform/paths.h"
#include "core/resolvers/download_address.h"
#include "core/resolvers/magnet_link.h"
#include "core/shell/job_log.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace corvane {
namespace {

// How long a resolution runs before the status line names the source being resolved.
constexpr std::chrono::milliseconds kResolvingTextDelay{2000};
// How often, and how many times at most, the control file is looked for after the hand-over.
constexpr std::chrono::milliseconds kControlFileLook{50};
constexpr int kControlFileLooks = 60;

}  // namespace

DownloadJob::DownloadJob(JobPorts ports, JobTimings timings)
    : ports_(ports),
      timings_(timings),
      watch_(std::chrono::milliseconds(timings.stallLimitMs)),
      engineWatch_(std::chrono::milliseconds(timings.engineSilenceMs)) {}

bool DownloadJob::Busy() const {
    return phase_ == JobPhase::CheckingPackage || phase_ == JobPhase::Resolving ||
           phase_ == JobPhase::HandingOver || phase_ == JobPhase::SwitchingSource ||
           phase_ == JobPhase::ResolvingAgain || phase_ == JobPhase::WaitingForServer ||
           phase_ == JobPhase::Updating;
}

bool DownloadJob::Downloading() const {
    return (phase_ == JobPhase::Downloading || phase_ == JobPhase::Paused ||
            phase_ == JobPhase::RestartingEngine) &&
           HasTask();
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

void DownloadJob::Start(const JobContext& context, const Text& downloadDir,
                        const Text& installDir) {
    if (Busy()) {
        return;
    }
    context_ = context;
    directory_ = downloadDir;
    installDir_ = installDir;
    freeSpaceMiB_ = ports_.files.FreeSpaceMiB(directory_);
    ports_.host.ShowPage(3);
    ports_.files.SaveDownloadDirectory(directory_);
    DropTornControlFile();
    installed_.reset();
    if (LookAtInstallation()) {
        return;
    }
    // A package without the engine's control file beside it is a finished download. Beside a
    // recorded installation, one the document's digest cannot check may be the installed
    // version itself: the server is asked instead.
    const bool unchecked = !ParseFileChecksum(context_.remote->fileChecksum).has_value();
    if (ports_.files.Exists(PackagePath()) &&
        !ports_.files.Exists(ControlFilePath(PackagePath())) && !(installed_ && unchecked)) {
        if (auto checksum = ParseFileChecksum(context_.remote->fileChecksum)) {
            SetPhase(JobPhase::CheckingPackage);
            view_.status = "正在校验安装包"_gbk;
            view_.progress = 0;
            Render();
            ports_.files.CheckPackage(
                PackagePath(), *checksum,
                [this](int percent) {
                    view_.progress = percent;
                    Render();
                },
                [this](bool matches) { PackageChecked(matches); });
            return;
        }
        SetPhase(JobPhase::Complete);
        ports_.host.Install();
        return;
    }

    // Every press starts from the document's first source.
    SourceList sources = ListSources(*context_.remote);
    for (const std::string& line : sources.skipped) {
        std::fprintf(stderr, "corvane: %s\n", line.c_str());
    }
    plan_ = FailoverPlan(std::move(sources.sources));
    Log("start: " + std::to_string(plan_.Count()) + " source(s), package " +
        GbkToUtf8(context_.packageFileName));
    extractionTried_ = false;
    resolvedAgain_ = 0;
    resolvedAgainBytes_ = 0;
    lastResolvedAgain_.reset();
    resolvingAgain_ = false;
    outageSince_.reset();
    hadBytes_ = false;
    sizeUnchecked_ = false;
    resumedFromEarlierSource_ = false;
    SetPhase(JobPhase::Resolving);
    ResolveCurrentSource();
}

void DownloadJob::DropTornControlFile() {
    // A swarm's package keeps an empty stand-in control file while it is incomplete.
    if (IsMagnetLink(context_.remote->shareAddress) || !ports_.files.Exists(PackagePath()) ||
        !ports_.files.ControlFileTorn(PackagePath())) {
        return;
    }
    // The engine would refuse to resume from it, and a start after it would fail the same way:
    // the package is fetched afresh.
    ports_.files.RestoreControlFile(PackagePath());
    if (ports_.files.ControlFileTorn(PackagePath())) {
        std::fprintf(stderr,
                     "corvane: the download's control file is damaged (a full disk?) and no whole "
                     "copy is kept; the package is downloaded afresh\n");
        ports_.files.RemovePackage(PackagePath());
    }
}

void DownloadJob::FinishStart(DownloadResolution resolution) {
    feishuCookies_ = resolution.feishuCookies;
    if (installed_ && resolution.link && IsDownloadAddress(resolution.link->url)) {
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
    Log(gid_.empty() ? "hand-over: the engine made no task" : "hand-over: task " + gid_);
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
    engineWatch_.Start(ports_.clock.Now());
    ports_.clock.SetPeriod(JobTimer::Tick, timings_.tickPeriodMs);
    ports_.clock.SetPeriod(JobTimer::Check, timings_.checkDelayMs);
    heldPaused_ = false;
    shownView_ = {};
    ++job_;
    endQueriesLeft_ = 0;
    ++endQueryRound_;
    ShowPauseButton();
    // Before the first tick nothing tells how far the download is: a package that completes
    // within that first period (a fast link, a small package) is handed over as soon as it
    // is complete, not at the tick.
    if (HasTask()) {
        AskAgainSoon(
            static_cast<int>(std::chrono::milliseconds(timings_.tickPeriodMs) / kEndQueryInterval));
        WatchControlFile(job_, kControlFileLooks);
        // A package that is extracted as it downloads starts that within the first period, not
        // at the first tick. A swarm's pieces come in any order: nothing follows it.
        if (!extractionTried_ && StreamsWhileDownloading(context_.packageFileName) &&
            !IsHandedToUserArchiver(context_.packageFileName) && link_ &&
            !IsMagnetLink(link_->url) && followingJob_ != job_) {
            followingJob_ = job_;
            ScheduleFollowQuery(job_);
        }
    }
}

void DownloadJob::WatchControlFile(std::uint64_t job, int looksLeft) {
    if (job != job_ || looksLeft <= 0 || !Downloading()) {
        return;
    }
    if (ports_.files.RememberControlFile(PackagePath())) {
        return;
    }
    ports_.clock.After(kControlFileLook,
                       [this, job, looksLeft] { WatchControlFile(job, looksLeft - 1); });
}

void DownloadJob::Tick() {
    WatchEngine();
    if (queryOut_ || phase_ == JobPhase::RestartingEngine) {
        return;
    }
    queryOut_ = true;
    ports_.engine.Query(gid_, [this](StatusSnapshot snapshot) {
        queryOut_ = false;
        ShowTick(snapshot);
    });
}

void DownloadJob::ShowTick(const StatusSnapshot& snapshot) {
    // A query that went to a lost engine names a task the engine has no more.
    if (EngineAnswered(snapshot)) {
        gid_ = snapshot.gid;
    }
    // A failure or the close button stopped the display meanwhile: it stays as it is. A query
    // no engine answered leaves the progress shown as it was.
    if (!ports_.clock.Running(JobTimer::Tick) || !EngineAnswered(snapshot)) {
        return;
    }
    engineWatch_.Answered(ports_.clock.Now());
    if (sizeUnchecked_ && !CheckNewSize(snapshot)) {
        return;
    }
    hadBytes_ = hadBytes_ || snapshot.completedLength > 0;
    MonitorView view = MonitorTickView(snapshot, shownView_);
    if (outageSince_ && snapshot.completedLength > outageBytes_) {
        Log("outage over: bytes come again");
        outageSince_.reset();
    }
    if (outageSince_ && snapshot.state != TaskState::Error && snapshot.downloadSpeed == 0) {
        view.detail = TextLeftOf(view.detail, " 剩余："_gbk) + WaitingRemainder();
    }
    shownView_ = view;
    watch_.Observe(snapshot, ports_.clock.Now());
    ports_.files.RememberControlFile(PackagePath());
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
        ports_.extraction.Complete();
        ++endQueryRound_;
        SetPhase(JobPhase::Complete);
        Log("complete: " + std::to_string(snapshot.totalLength) + " bytes");
        if (snapshot.severalFiles) {
            ports_.files.RemoveTorrentLeftovers(directory_, Utf16ToGbk(snapshot.taskName),
                                                context_.packageFileName);
        }
        ports_.host.Downloaded();
    } else if (auto failure = EngineFailure(snapshot, context_.documentId)) {
        Log("engine error: source " + std::to_string(plan_.Current().number) + ", code " +
            std::to_string(snapshot.errorCode) + ", HTTP " + std::to_string(snapshot.httpStatus) +
            ", " + std::to_string(snapshot.completedLength) +
            " bytes done: " + LoggedText(GbkToUtf8(snapshot.errorMessage)));
        if (Recover(snapshot, *failure)) {
            return;
        }
        const SourceFailure cause = EngineErrorFailure(snapshot.errorCode);
        if (cause == SourceFailure::ChecksumMismatch && resumedFromEarlierSource_) {
            // The wrong bytes may be the ones an earlier source left: this source, not yet
            // shown wrong, downloads the package once from its first byte.
            StartOver();
        } else if (!FailOver(cause, failure->deletePackage)) {
            Report({*failure});
        }
    } else {
        AskAgainSoon(EndQueries(snapshot, std::chrono::milliseconds(timings_.tickPeriodMs)));
    }
}

void DownloadJob::AskAgainSoon(int queries) {
    endQueriesLeft_ = queries;
    if (queries <= 0) {
        ++endQueryRound_;
        return;
    }
    ScheduleEndQuery(++endQueryRound_);
}

void DownloadJob::ScheduleEndQuery(std::uint64_t round) {
    ports_.clock.After(kEndQueryInterval, [this, round] { EndQuery(round); });
}

void DownloadJob::EndQuery(std::uint64_t round) {
    if (round != endQueryRound_) {
        return;  // a later tick decided afresh
    }
    // Each firing counts, answered or not: the queries end within the period they cover.
    if (endQueriesLeft_-- <= 0 || !ports_.clock.Running(JobTimer::Tick)) {
        return;
    }
    ScheduleEndQuery(round);
    // One query at a time; a tick's query out will bring the news as soon.
    if (endQueryOut_ || queryOut_ || phase_ != JobPhase::Downloading || pauseOut_) {
        return;
    }
    endQueryOut_ = true;
    ports_.engine.Query(gid_, [this, job = job_](StatusSnapshot snapshot) {
        endQueryOut_ = false;
        // Whatever else it says waits for the next tick, which shows it in its rhythm.
        if (job == job_ && phase_ == JobPhase::Downloading && EngineAnswered(snapshot) &&
            TaskComplete(snapshot)) {
            ShowTick(snapshot);
        }
    });
}

void DownloadJob::WatchEngine() {
    if (!link_ || phase_ == JobPhase::Failed || phase_ == JobPhase::RestartingEngine ||
        phase_ == JobPhase::Complete) {
        return;
    }
    switch (engineWatch_.Check(ports_.engine.ProcessRunning(), ports_.clock.Now())) {
        case EngineWatch::Action::None:
            return;
        case EngineWatch::Action::Restart:
            RestartEngine();
            return;
        case EngineWatch::Action::GiveUp:
            Report({EngineLostFailure(context_.documentId)});
            return;
    }
}

void DownloadJob::RestartEngine() {
    SetPhase(JobPhase::RestartingEngine);
    ports_.engine.Relaunch([this, job = job_](bool launched) {
        if (job == job_ && phase_ == JobPhase::RestartingEngine) {
            EngineRestarted(launched);
        }
    });
}

void DownloadJob::EngineRestarted(bool launched) {
    if (!launched) {
        Report({EngineLostFailure(context_.documentId)});
        return;
    }
    // A task the user paused stays paused: the new engine fetches nothing until resumed.
    ports_.engine.Add(*link_, heldPaused_, [this, job = job_](Text gid) {
        if (job != job_ || phase_ != JobPhase::RestartingEngine) {
            return;
        }
        gid_ = std::move(gid);
        engineWatch_.Restarted(ports_.clock.Now());
        SetPhase(heldPaused_ ? JobPhase::Paused : JobPhase::Downloading);
    });
}

void DownloadJob::FollowWithExtraction(const StatusSnapshot& snapshot) {
    const std::uint64_t total = snapshot.totalLength;
    if (!extractionTried_) {
        // A swarm's pieces come in any order, and its directory cannot be fetched ahead.
        if (!Downloading() || total == 0 || snapshot.torrent ||
            !StreamsWhileDownloading(context_.packageFileName) ||
            IsHandedToUserArchiver(context_.packageFileName)) {
            return;
        }
        extractionTried_ = true;
        ports_.extraction.Start(PackagePath(), installDir_, total, *link_);
    }
    if (ports_.extraction.Started() && followingJob_ != job_) {
        followingJob_ = job_;
        ScheduleFollowQuery(job_);
    }
    if (ports_.extraction.Started()) {
        ports_.extraction.Advance(PiecesOnDisk(snapshot.bitfield, snapshot.pieceLength, total));
    }
}

void DownloadJob::ScheduleFollowQuery(std::uint64_t job) {
    ports_.clock.After(kFollowQueryInterval, [this, job] { FollowQuery(job); });
}

void DownloadJob::FollowQuery(std::uint64_t job) {
    const bool following = ports_.extraction.Started() || !extractionTried_;
    if (job != job_ || phase_ != JobPhase::Downloading || !following ||
        !ports_.clock.Running(JobTimer::Tick)) {
        if (job == followingJob_) {
            followingJob_ = 0;
        }
        return;
    }
    ScheduleFollowQuery(job);
    // One query at a time: any other brings the same news.
    if (followQueryOut_ || queryOut_ || endQueryOut_ || pauseOut_ || heldPaused_) {
        return;
    }
    followQueryOut_ = true;
    ports_.engine.Query(gid_, [this, job](StatusSnapshot snapshot) {
        followQueryOut_ = false;
        if (job != job_ || phase_ != JobPhase::Downloading || !EngineAnswered(snapshot)) {
            return;
        }
        // A completion is shown at once, as the end queries do; anything else only starts or
        // tells the extraction, and the tick shows it in its rhythm.
        if (TaskComplete(snapshot)) {
            ShowTick(snapshot);
        } else if (snapshot.state == TaskState::Active && !snapshot.torrent) {
            FollowWithExtraction(snapshot);
        }
    });
}

void DownloadJob::Check() {
    // An engine slower than the timer's period: the check under way is the one check.
    if (checkOut_ || phase_ == JobPhase::RestartingEngine) {
        return;
    }
    // A paused download is not judged: the checks go on once it is resumed.
    if (heldPaused_ || pauseOut_) {
        return;
    }
    if (!watch_.TakeFirstCheck()) {
        if (auto failure = watch_.LaterFailure(ports_.clock.Now(), context_.documentId)) {
            if (!FailOver(SourceFailure::Stalled, failure->deletePackage)) {
                Report({*failure});
            }
        }
        return;
    }
    checkOut_ = true;
    ports_.engine.Query(gid_, [this](StatusSnapshot snapshot) { Checked(snapshot); });
}

void DownloadJob::Checked(const StatusSnapshot& snapshot) {
    if (EngineAnswered(snapshot)) {
        gid_ = snapshot.gid;
    }
    // A failure the ticks saw meanwhile is being (or has been) reported: this check has
    // nothing to add.
    if (phase_ == JobPhase::Failed || !ports_.clock.Running(JobTimer::Check)) {
        return;
    }
    if (!EngineAnswered(snapshot)) {
        // The engine is lost for the moment; the ticks bring it back, and the later checks
        // watch the download from here.
        checkOut_ = false;
        ports_.clock.SetPeriod(JobTimer::Check, timings_.tickPeriodMs);
        return;
    }
    if (heldPaused_ || pauseOut_ || TaskPaused(snapshot)) {
        // Paused meanwhile: the display shows no speed, and the check runs after the resume.
        checkOut_ = false;
        watch_.FirstCheckAgain();
        return;
    }
    HealthInputs inputs;
    inputs.totalLength = snapshot.totalLength;
    inputs.completedLength = snapshot.completedLength;
    inputs.freeSpaceMiB = freeSpaceMiB_;
    inputs.shown = shownView_;
    inputs.documentId = context_.documentId;
    inputs.shareAddress = plan_.Current().shareAddress;
    inputs.fetchingMetadata = snapshot.fetchingMetadata;
    inputs.connections = snapshot.connections;
    std::vector<HealthFailure> failures = HealthCheckFailures(inputs);
    if (failures.empty()) {
        checkOut_ = false;
        // From now on the check looks for a download that stopped moving.
        ports_.clock.SetPeriod(JobTimer::Check, timings_.tickPeriodMs);
        return;
    }
    const bool deletePackage =
        std::any_of(failures.begin(), failures.end(),
                    [this](const HealthFailure& f) { return DeletesPackage(f); });
    if (FailOver(HealthFailureCause(failures), deletePackage)) {
        return;
    }
    Report(std::move(failures));
}

void DownloadJob::Report(std::vector<HealthFailure> failures) {
    for (const HealthFailure& failure : failures) {
        // The hint only: the lines before it quote the share address, which may carry its
        // password.
        const Text hint = ReplaceText(TextRightOf(failure.detail, "提示："_gbk), "\r\n", " ");
        Log("failure shown: " + GbkToUtf8(hint) + " (" + GbkToUtf8(failure.status) + ")");
    }
    // Nothing the failed download wrote is installed.
    ports_.extraction.Stop();
    checkOut_ = true;
    ++endQueryRound_;
    SetPhase(JobPhase::Failed);
    failuresLeft_ = std::move(failures);
    ports_.clock.SetPeriod(JobTimer::Tick, 0);
    ReportNextFailure();
}

void DownloadJob::ReportNextFailure() {
    if (failuresLeft_.empty()) {
        checkOut_ = false;
        ports_.clock.SetPeriod(JobTimer::Check, 0);
        return;
    }
    HealthFailure failure = failuresLeft_.front();
    failuresLeft_.erase(failuresLeft_.begin());
    // The files are dealt with once the engine has let go of the task, so it writes none of
    // them again.
    ports_.engine.Remove(gid_, [this, failure](Text gid) {
        gid_ = std::move(gid);
        ShowFailure(failure);
        ReportNextFailure();
    });
}

void DownloadJob::ShowFailure(const HealthFailure& failure) {
    if (DeletesPackage(failure)) {
        ports_.files.RemovePackage(PackagePath());
    } else {
        // The engine has let go: a control file it could not write is put back.
        ports_.files.RestoreControlFile(PackagePath());
    }
    ports_.host.ShowFailure(failure.detail);
    if (!failure.status.empty()) {
        view_.status = failure.status;
        Render();
    }
    if (failure.openWebPage) {
        ports_.host.OpenWebPage();
    }
    if (failure.backToDirectoryPage) {
        ports_.host.ShowPage(2);
    }
}

bool DownloadJob::DeletesPackage(const HealthFailure& failure) {
    if (!failure.deletePackage) {
        return false;
    }
    // A slow or stalled server is no reason to throw away what a whole control file lets the
    // next start resume: the display is shown, the files stay.
    const bool slowServer = failure.kind == HealthFailure::Kind::UnknownSize ||
                            failure.kind == HealthFailure::Kind::StalledResume;
    return !slowServer || ports_.files.PartialTotal(PackagePath()) == 0;
}

void DownloadJob::TogglePause() {
    if (!timings_.pausable || !Downloading() || pauseOut_ || phase_ == JobPhase::RestartingEngine) {
        return;
    }
    pauseOut_ = true;
    ShowPauseButton();
    const bool resume = heldPaused_;
    ports_.engine.Pause(gid_, resume, [this, resume, gid = gid_](bool accepted) {
        PauseAnswered(resume, gid, accepted);
    });
}

void DownloadJob::PauseAnswered(bool resumed, const Text& gid, bool accepted) {
    pauseOut_ = false;
    // A refusal, or an answer about a task this job no longer follows, changes nothing.
    if (accepted && Downloading() && gid == gid_) {
        heldPaused_ = !resumed;
        if (!resumed) {
            watch_.Pause();
        } else {
            watch_.Resume(ports_.clock.Now());
            // The one-time check reads the speed: it waits its full delay again, for the
            // engine to take the download up.
            if (watch_.FirstCheckPending() && ports_.clock.Running(JobTimer::Check)) {
                ports_.clock.SetPeriod(JobTimer::Check, timings_.checkDelayMs);
            }
        }
        if (phase_ != JobPhase::RestartingEngine) {
            phase_ = heldPaused_ ? JobPhase::Paused : JobPhase::Downloading;
        }
    }
    ShowPauseButton();
}

void DownloadJob::ShowPauseButton() {
    JobView shown = view_;
    view_.pauseResumes = heldPaused_;
    view_.pauseEnabled = !pauseOut_ && phase_ != JobPhase::RestartingEngine;
    view_.pauseVisible = timings_.pausable && Downloading();
    if (shown.pauseResumes != view_.pauseResumes || shown.pauseEnabled != view_.pauseEnabled ||
        shown.pauseVisible != view_.pauseVisible) {
        Render();
    }
}

void DownloadJob::ResolveCurrentSource() {
    const DownloadSource source = plan_.Current();
    const auto deadline = std::chrono::seconds(context_.settings->resolveDeadlineSeconds);
    DownloadRequest request{WithSource(*context_.remote, source), *context_.settings,
                            context_.packageFileName, directory_, feishuCookies_};
    const std::uint64_t resolution = ++resolutions_;
    awaited_ = resolution;
    Log(std::string(resolvingAgain_ ? "resolve again" : "resolve") + ": source " +
        std::to_string(source.number) + " (" + GbkToUtf8(source.driveName) + ")");
    ports_.clock.After(kResolvingTextDelay, [this, resolution, source] {
        if (awaited_ == resolution && !resolvingAgain_) {
            view_.status = ResolvingText(source);
            Render();
        }
    });
    ports_.clock.After(deadline, [this, resolution] { ResolutionOverdue(resolution); });
    ports_.resolver.Resolve(request, [this, resolution](DownloadResolution result) {
        SourceResolved(resolution, std::move(result));
    });
}

void DownloadJob::SourceResolved(std::uint64_t resolution, DownloadResolution result) {
    if (resolution != awaited_) {
        return;  // past its deadline: the job has gone on without it
    }
    awaited_ = 0;
    // A task the health check was looking at is gone; the checks start afresh.
    checkOut_ = false;
    const bool usable = result.link && IsDownloadAddress(result.link->url);
    Log("resolved: source " + std::to_string(plan_.Current().number) + ", " +
        (usable ? "address " + LoggedAddress(result.link->url) : std::string("no address")));
    if (resolvingAgain_) {
        resolvingAgain_ = false;
        if (!usable) {
            ResolvingAgainFailed();
            return;
        }
    }
    if (!usable) {
        feishuCookies_ = result.feishuCookies;
        if (FailOver(SourceFailure::NoAddress, false)) {
            return;
        }
    }
    // The last source's result goes to the engine as it is: the engine's failure is shown.
    FinishStart(std::move(result));
}

void DownloadJob::ResolutionOverdue(std::uint64_t resolution) {
    if (resolution != awaited_) {
        return;
    }
    awaited_ = 0;  // whatever it brings later is dropped
    Log("resolution past its deadline: source " + std::to_string(plan_.Current().number));
    if (resolvingAgain_) {
        resolvingAgain_ = false;
        ResolvingAgainFailed();
        return;
    }
    if (FailOver(SourceFailure::ResolveTimeout, false)) {
        return;
    }
    Report({ResolveTimeoutFailure(context_.documentId, plan_.Current())});
}

bool DownloadJob::FailOver(SourceFailure failure, bool deletePackage) {
    const std::optional<DownloadSource> next = plan_.Next(failure);
    if (!next) {
        return false;
    }
    Log("switch to source " + std::to_string(next->number));
    const bool hadTask = link_.has_value();
    link_.reset();
    ++job_;  // answers for the source left behind are dropped
    ++endQueryRound_;
    SetPhase(JobPhase::SwitchingSource);
    ports_.clock.SetPeriod(JobTimer::Tick, 0);
    ports_.clock.SetPeriod(JobTimer::Check, 0);
    view_.status = SwitchingText(*next);
    Render();
    ports_.host.SwitchingShown(view_.status);
    if (!hadTask) {
        // The failed source never became a task.
        LeaveSource(deletePackage);
        return true;
    }
    // The files are judged once the engine has let go of the task, so it writes none of them
    // again.
    ports_.engine.Remove(gid_, [this, deletePackage](Text gid) {
        gid_ = std::move(gid);
        LeaveSource(deletePackage);
    });
    return true;
}

void DownloadJob::LeaveSource(bool deletePackage) {
    // Another source's bytes may differ from the ones already extracted.
    ports_.extraction.Stop();
    partialTotal_ = deletePackage ? 0 : ports_.files.PartialTotal(PackagePath());
    if (partialTotal_ == 0) {
        // Without a whole control file the package cannot resume: left there, the engine
        // would refuse it or a later start take it for finished.
        ports_.files.RemovePackage(PackagePath());
    }
    sizeUnchecked_ = partialTotal_ > 0;
    resolvedAgain_ = 0;
    resolvedAgainBytes_ = 0;
    lastResolvedAgain_.reset();
    outageSince_.reset();
    hadBytes_ = false;
    // Kept, the partial package holds the earlier source's bytes, whether or not a tick sees
    // the new task before the engine's check ends it.
    resumedFromEarlierSource_ = partialTotal_ > 0;
    ResolveCurrentSource();
}

bool DownloadJob::CheckNewSize(const StatusSnapshot& snapshot) {
    switch (CompareSizes(partialTotal_, snapshot.totalLength)) {
        case SizeVerdict::Wait:
            // A task that fails before it has a size fails as any other.
            sizeUnchecked_ = snapshot.state != TaskState::Error;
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

void DownloadJob::StartOver() {
    ports_.extraction.Stop();
    // From its first byte, the package is this source's alone.
    resumedFromEarlierSource_ = false;
    ++job_;
    ++endQueryRound_;
    SetPhase(JobPhase::HandingOver);
    ports_.clock.SetPeriod(JobTimer::Tick, 0);
    ports_.clock.SetPeriod(JobTimer::Check, 0);
    ports_.engine.Remove(gid_, [this](Text gid) {
        gid_ = std::move(gid);
        ports_.files.RemovePackage(PackagePath());
        if (!link_) {
            return;
        }
        ports_.engine.Add(*link_, false, [this](Text newGid) {
            checkOut_ = false;
            gid_ = std::move(newGid);
            SetPhase(JobPhase::Downloading);
            StartTimers();
        });
    });
}

void DownloadJob::PackageChecked(bool matches) {
    if (matches) {
        SetPhase(JobPhase::Complete);
        ports_.host.Install();
        return;
    }
    ports_.files.RemovePackage(PackagePath());
    if (ports_.files.Exists(PackagePath())) {
        // The wrong bytes cannot be removed: they are never installed, and the user is told.
        SetPhase(JobPhase::Failed);
        ShowFailure(ChecksumFailure(context_.documentId));
        return;
    }
    // The normal start, which now finds no package and downloads it.
    SetPhase(JobPhase::Idle);
    Start(context_, directory_, installDir_);
}

bool DownloadJob::LookAtInstallation() {
    if (ports_.installation == nullptr || installDir_.empty()) {
        return false;
    }
    InstalledView seen = ports_.installation->Look(installDir_);
    if (seen.state == RecordState::Invalid) {
        std::fprintf(stderr,
                     "corvane: the installation's record is not used (%s); the package is "
                     "downloaded and installed whole\n",
                     seen.error.c_str());
        return false;
    }
    if (seen.state != RecordState::Loaded) {
        return false;
    }
    // With a digest the document names, the record alone tells a current installation: no
    // request goes out at all.
    const std::string digest = IdentityOf(context_.remote->fileChecksum, 0, {}).digest;
    if (!digest.empty() && seen.record.package.digest == digest && seen.damaged.empty()) {
        ShowInstalled(CurrentText());
        return true;
    }
    installed_ = std::move(seen);
    return false;
}

void DownloadJob::StartUpdate(DownloadResolution resolution) {
    const ResolvedLink& link = *resolution.link;
    UpdateRequest request;
    request.package.url = GbkToUtf8(link.url);
    for (const Text& line : SplitText(link.header, "\r\n")) {
        if (!line.empty()) {
            request.package.headerLines.push_back(GbkToUtf8(line));
        }
    }
    request.package.userAgent = GbkToUtf8(link.userAgent);
    request.package.referer = GbkToUtf8(link.referer);
    request.package.caBundle = context_.settings->tlsCaBundle;
    request.installDir = FsPath(installDir_);
    for (const std::uint32_t index : installed_->damaged) {
        request.damage.push_back({installed_->record.files[index].path, FileDamage::Kind::Damaged});
    }
    request.record = std::move(installed_->record);
    request.digest = IdentityOf(context_.remote->fileChecksum, 0, {}).digest;
    // One update per press: whatever it ends in, the next step is the download.
    installed_.reset();
    SetPhase(JobPhase::Updating);
    view_.status = "正在检查更新"_gbk;
    view_.progress = 0;
    Render();
    const std::uint64_t update = ++updates_;
    updateStarted_ = ports_.clock.Now();
    ports_.installation->Update(
        request, [this, update](UpdateProgress progress) { UpdateProgressed(update, progress); },
        [this, update, resolution = std::move(resolution)](UpdateOutcome outcome) mutable {
            UpdateEnded(update, std::move(resolution), std::move(outcome));
        });
}

void DownloadJob::UpdateProgressed(std::uint64_t update, const UpdateProgress& progress) {
    if (update != updates_ || phase_ != JobPhase::Updating || progress.toFetch == 0) {
        return;
    }
    const std::uint64_t fetched = std::min(progress.fetched, progress.toFetch);
    const double seconds =
        std::chrono::duration<double>(ports_.clock.Now() - updateStarted_).count();
    const double speed = seconds > 0 ? static_cast<double>(fetched) / seconds : 0;
    const auto left =
        speed > 0
            ? static_cast<std::int64_t>(static_cast<double>(progress.toFetch - fetched) / speed)
            : 0;
    view_.status = UpdatingText(progress.toFetch, progress.packageSize);
    view_.progress = static_cast<int>(fetched * 100 / progress.toFetch);
    view_.detail = FormatSize(static_cast<double>(fetched)) + "/" +
                   FormatSize(static_cast<double>(progress.toFetch)) + " 剩余："_gbk +
                   FormatDuration(left) + " 速度："_gbk + FormatSize(speed);
    Render();
}

void DownloadJob::UpdateEnded(std::uint64_t update, DownloadResolution resolution,
                              UpdateOutcome outcome) {
    if (update != updates_ || phase_ != JobPhase::Updating) {
        return;
    }
    ports_.host.Probed(outcome.identity);
    switch (outcome.result) {
        case UpdateOutcome::Result::Current:
            ShowInstalled(CurrentText());
            return;
        case UpdateOutcome::Result::Updated:
            ShowInstalled(UpdatedText());
            return;
        case UpdateOutcome::Result::Cancelled:
            SetPhase(JobPhase::Idle);
            return;
        case UpdateOutcome::Result::WholeDownload:
            break;
    }
    std::fprintf(stderr,
                 "corvane: the installation is not updated in place (%s); the whole package is "
                 "downloaded\n",
                 outcome.message.c_str());
    view_.progress = 0;
    view_.detail.clear();
    // A finished package left in the download folder is not known to be the server's: the
    // engine fetches the server's afresh instead of finding it complete.
    if (ports_.files.Exists(PackagePath()) &&
        !ports_.files.Exists(ControlFilePath(PackagePath()))) {
        ports_.files.RemovePackage(PackagePath());
    }
    FinishStart(std::move(resolution));
}

void DownloadJob::ShowInstalled(const Text& status) {
    SetPhase(JobPhase::Complete);
    view_.status = status;
    view_.caption = status;
    view_.progress = 100;
    Render();
    ports_.host.ShowInstalled(status);
}

}  // namespace corvane
