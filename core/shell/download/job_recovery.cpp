// The job's recoveries from an engine failure that need not end the download: a drive address
// that expired is resolved again, a server that is briefly gone is waited for.

#include "core/resolvers/magnet_link.h"
#include "core/shell/download/download_job.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {

bool DownloadJob::Recover(const StatusSnapshot& snapshot, const HealthFailure& failure) {
    const bool swarm = !link_ || IsMagnetLink(link_->url);
    switch (session_.Recover(snapshot, swarm, limits_, ports_.clock.Now(), notes_)) {
        case SourceSession::Recovery::None:
            return false;
        case SourceSession::Recovery::ResolveAgain:
            recoveringFrom_ = failure;
            ResolveAgain();
            return true;
        case SourceSession::Recovery::WaitForServer:
            recoveringFrom_ = failure;
            WaitForServer();
            return true;
    }
    return false;
}

void DownloadJob::ResolveAgain() {
    LeaveTask(JobPhase::ResolvingAgain);
    view_.status = "正在重新获取下载地址"_gbk;
    Render();
    const auto delay = session_.ResolveAgainDelay(limits_, ports_.clock.Now());
    notes_.Step("decision: the address expired; resolve source " +
                std::to_string(plan_.Current().number) + " again (" +
                std::to_string(session_.ResolvedAgain()) + " of " +
                std::to_string(limits_.resolveAgainLimit) + ") in " +
                std::to_string(delay.count()) + " ms");
    SetTaskAside(delay, [this] {
        if (phase_ != JobPhase::ResolvingAgain) {
            return;
        }
        // The new address must serve the package the control file records.
        session_.ResolvingAgain(ports_.clock.Now(),
                                ports_.controlFiles.PartialTotal(PackagePath()));
        ResolveCurrentSource();
    });
}

void DownloadJob::SetTaskAside(std::chrono::milliseconds wait, std::function<void()> then) {
    ports_.engine.Remove(gid_, [this, run = run_, wait, then = std::move(then)](Text gid) {
        if (run != run_) {
            return;
        }
        gid_ = std::move(gid);
        // The engine has let go: the control file it keeps the progress in stays whole.
        ports_.controlFiles.Restore(PackagePath());
        ports_.clock.After(wait, [this, run, then] {
            if (run == run_) {
                then();
            }
        });
    });
}

void DownloadJob::ResolvingAgainFailed() {
    if (FailOver(SourceFailure::EngineError, false)) {
        return;
    }
    Report({recoveringFrom_.value_or(EngineLostFailure(context_.documentId))});
}

void DownloadJob::WaitForServer() {
    LeaveTask(JobPhase::WaitingForServer);
    ShowWaiting();
    const auto wait = session_.NextOutageWait(limits_, ports_.clock.Now());
    notes_.Step("decision: the server is away; the task is given again in " +
                std::to_string(wait.count()) + " ms");
    SetTaskAside(wait, [this, run = run_] { GiveTaskAgain(run); });
}

void DownloadJob::GiveTaskAgain(std::uint64_t run) {
    if (run != run_ || phase_ != JobPhase::WaitingForServer || !link_) {
        return;
    }
    SetPhase(JobPhase::HandingOver);
    // The engine takes the download up where its control file left it.
    ports_.engine.Add(*link_, false, [this, run](Text gid) {
        if (run != run_) {
            return;
        }
        const Text shown = view_.detail;
        Added(std::move(gid));
        view_.detail = shown;
        Render();
    });
}

void DownloadJob::ShowWaiting() {
    view_.detail = TextLeftOf(view_.detail, " 剩余："_gbk) + WaitingRemainder();
    Render();
}

}  // namespace corvane
