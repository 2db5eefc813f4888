// Where a failure takes the job: to the next source, to the same source from the package's
// first byte, or to the failure display.

#include "core/shell/download/download_job.h"
#include "core/shell/download/job_log.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {

void DownloadJob::EngineFailed(const StatusSnapshot& snapshot, const HealthFailure& failure) {
    notes_.Step("engine error: source " + std::to_string(plan_.Current().number) + ", code " +
                std::to_string(snapshot.errorCode) + ", HTTP " +
                std::to_string(snapshot.httpStatus) + ", " +
                std::to_string(snapshot.completedLength) +
                " bytes done: " + LoggedText(GbkToUtf8(snapshot.errorMessage)));
    if (Recover(snapshot, failure)) {
        return;
    }
    const SourceFailure cause = EngineErrorFailure(snapshot.errorCode);
    if (cause == SourceFailure::ChecksumMismatch && session_.ResumedFromEarlierSource()) {
        // The wrong bytes may be the ones an earlier source left: this source, not yet shown
        // wrong, downloads the package once from its first byte.
        StartOver();
    } else if (!FailOver(cause, failure.deletePackage)) {
        Report({failure});
    }
}

bool DownloadJob::FailOver(SourceFailure failure, bool deletePackage) {
    const std::optional<DownloadSource> next = plan_.Next(failure);
    if (!next) {
        return false;
    }
    notes_.Step("switch to source " + std::to_string(next->number));
    const bool hadTask = link_.has_value();
    link_.reset();
    LeaveTask(JobPhase::SwitchingSource);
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
    const std::uint64_t partialTotal =
        deletePackage ? 0 : ports_.controlFiles.PartialTotal(PackagePath());
    if (partialTotal == 0) {
        // Without a whole control file the package cannot resume: left there, the engine
        // would refuse it or a later start take it for finished.
        ports_.files.RemovePackage(PackagePath());
    }
    // Kept, the partial package holds the earlier source's bytes, whether or not a tick sees
    // the new task before the engine's check ends it.
    session_ = SourceSession(partialTotal);
    ResolveCurrentSource();
}

void DownloadJob::StartOver() {
    ports_.extraction.Stop();
    // From its first byte, the package is this source's alone.
    session_.StartedOver();
    LeaveTask(JobPhase::HandingOver);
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

void DownloadJob::Report(std::vector<HealthFailure> failures) {
    for (const HealthFailure& failure : failures) {
        // The hint only: the lines before it quote the share address, which may carry its
        // password.
        const Text hint = ReplaceText(TextRightOf(failure.detail, "提示："_gbk), "\r\n", " ");
        notes_.Step("failure shown: " + GbkToUtf8(hint) + " (" + GbkToUtf8(failure.status) + ")");
    }
    // Nothing the failed download wrote is installed.
    ports_.extraction.Stop();
    checkOut_ = true;
    poller_.StopEndQueries();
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
        ports_.controlFiles.Restore(PackagePath());
    }
    ports_.host.ShowFailure(failure.detail, failure.status.empty() ? view_.status : failure.status);
    if (!failure.status.empty()) {
        view_.status = failure.status;
        Render();
    }
    if (failure.openWebPage) {
        ports_.host.OpenWebPage();
    }
    if (failure.backToDirectoryPage) {
        ports_.host.ShowPage(JobPage::Folder);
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
    return !slowServer || ports_.controlFiles.PartialTotal(PackagePath()) == 0;
}

}  // namespace corvane
