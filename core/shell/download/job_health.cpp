// The job's watch over the download: the health checks, and the engine's loss and restart.

#include <algorithm>

#include "core/shell/download/download_job.h"
#include "core/shell/download/task_readings.h"

namespace corvane {

void DownloadJob::Check() {
    // An engine slower than the timer's period: the check under way is the one check. A paused
    // download is not judged: the checks go on once it is resumed.
    if (checkOut_ || phase_ == JobPhase::RestartingEngine || HeldPaused() || pauseOut_) {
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
    if (HeldPaused() || pauseOut_ || TaskPaused(snapshot)) {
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

void DownloadJob::RestartBegun() {
    pausedAtRestart_ = phase_ == JobPhase::Paused;
    SetPhase(JobPhase::RestartingEngine);
}

void DownloadJob::EngineLost() {
    Report({EngineLostFailure(context_.documentId)});
}

void DownloadJob::TaskBack(Text gid) {
    gid_ = std::move(gid);
    SetPhase(pausedAtRestart_ ? JobPhase::Paused : JobPhase::Downloading);
}

}  // namespace corvane
