// The pause button: the engine holds the task paused at the user's request, and takes it up
// again at the next press.

#include "core/shell/download/download_job.h"

namespace corvane {

void DownloadJob::TogglePause() {
    if (!timings_.pausable || !Holding() || pauseOut_ || phase_ == JobPhase::RestartingEngine) {
        return;
    }
    pauseOut_ = true;
    ShowPauseButton();
    const bool resume = HeldPaused();
    ports_.engine.Pause(gid_, resume, [this, resume, gid = gid_](bool accepted) {
        PauseAnswered(resume, gid, accepted);
    });
}

void DownloadJob::PauseAnswered(bool resumed, const Text& gid, bool accepted) {
    pauseOut_ = false;
    // A refusal, or an answer about a task this job no longer follows, changes nothing.
    if (accepted && Holding() && gid == gid_) {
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
        // A restart under way gives the new engine the task as the user now holds it.
        if (phase_ == JobPhase::RestartingEngine) {
            pausedAtRestart_ = !resumed;
        } else {
            phase_ = resumed ? JobPhase::Downloading : JobPhase::Paused;
        }
    }
    ShowPauseButton();
}

void DownloadJob::ShowPauseButton() {
    JobView shown = view_;
    view_.pauseResumes = HeldPaused();
    view_.pauseEnabled = !pauseOut_ && phase_ != JobPhase::RestartingEngine;
    view_.pauseVisible = timings_.pausable && Holding();
    if (shown.pauseResumes != view_.pauseResumes || shown.pauseEnabled != view_.pauseEnabled ||
        shown.pauseVisible != view_.pauseVisible) {
        Render();
    }
}

}  // namespace corvane
