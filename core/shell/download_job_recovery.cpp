#include "core/shell/download_job.h"

// The job's recoveries from an engine failure that need not end the download: a drive address
// that expired is resolved again, a server that is briefly gone is waited for.

#include <algorithm>

#include "core/resolvers/magnet_link.h"
#include "core/shell/job_log.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace corvane {

Text DownloadJob::WaitingRemainder() {
    return " 剩余：等待服务器… 速度："_gbk + FormatSize(0);
}

bool DownloadJob::Recover(const StatusSnapshot& snapshot, const HealthFailure& failure) {
    // Only a source that has given bytes in this start is worth more tries: an address that
    // never worked is the next source's business. (A task given again may report no bytes
    // before it has read its control file.)
    if (!link_ || IsMagnetLink(link_->url) || (snapshot.completedLength == 0 && !hadBytes_)) {
        return false;
    }
    const EngineCause cause = EngineFailureCause(snapshot);
    if (AddressRefused(snapshot)) {
        // An address that brought bytes did its part, however short it lived (a drive may hand
        // out addresses that last minutes, for a download of hours): only new addresses in a
        // row that bring nothing use up the source's tries.
        if (snapshot.completedLength > resolvedAgainBytes_) {
            resolvedAgain_ = 0;
        }
        resolvedAgainBytes_ = snapshot.completedLength;
        if (resolvedAgain_ >= timings_.resolveAgainLimit) {
            Log("decision: address refused again after " + std::to_string(resolvedAgain_) +
                " new addresses in a row that brought nothing; the source is given up");
            return false;
        }
        recoveringFrom_ = failure;
        ResolveAgain();
        return true;
    }
    if (!OutageCause(cause)) {
        return false;
    }
    const auto now = ports_.clock.Now();
    if (!outageSince_ || snapshot.completedLength > outageBytes_) {
        outageSince_ = now;
        outageBytes_ = snapshot.completedLength;
        outageWaitMs_ = timings_.outageFirstWaitMs;
    }
    if (now - *outageSince_ >= std::chrono::milliseconds(timings_.outageLimitMs)) {
        Log("decision: the server stayed away for the whole wait; the source is given up");
        outageSince_.reset();
        return false;
    }
    recoveringFrom_ = failure;
    WaitForServer();
    return true;
}

void DownloadJob::ResolveAgain() {
    ++resolvedAgain_;
    ++job_;  // answers about the task that failed are dropped
    ++endQueryRound_;
    SetPhase(JobPhase::ResolvingAgain);
    ports_.clock.SetPeriod(JobTimer::Tick, 0);
    ports_.clock.SetPeriod(JobTimer::Check, 0);
    view_.status = "正在重新获取下载地址"_gbk;
    Render();
    const auto spacing = std::chrono::milliseconds(timings_.resolveAgainSpacingMs);
    const auto since = lastResolvedAgain_ ? ports_.clock.Now() - *lastResolvedAgain_ : spacing;
    const auto delay = since < spacing
                           ? std::chrono::duration_cast<std::chrono::milliseconds>(spacing - since)
                           : std::chrono::milliseconds(0);
    Log("decision: the address expired; resolve source " + std::to_string(plan_.Current().number) +
        " again (" + std::to_string(resolvedAgain_) + " of " +
        std::to_string(timings_.resolveAgainLimit) + ") in " + std::to_string(delay.count()) +
        " ms");
    SetTaskAside(delay, [this] {
        if (phase_ != JobPhase::ResolvingAgain) {
            return;
        }
        lastResolvedAgain_ = ports_.clock.Now();
        // The new address must serve the package the control file records.
        partialTotal_ = ports_.files.PartialTotal(PackagePath());
        sizeUnchecked_ = partialTotal_ > 0;
        resolvingAgain_ = true;
        ResolveCurrentSource();
    });
}

void DownloadJob::SetTaskAside(std::chrono::milliseconds wait, std::function<void()> then) {
    ports_.engine.Remove(gid_, [this, job = job_, wait, then = std::move(then)](Text gid) {
        if (job != job_) {
            return;
        }
        gid_ = std::move(gid);
        // The engine has let go: the control file it keeps the progress in stays whole.
        ports_.files.RestoreControlFile(PackagePath());
        ports_.clock.After(wait, [this, job, then] {
            if (job == job_) {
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
    ++job_;
    ++endQueryRound_;
    SetPhase(JobPhase::WaitingForServer);
    ports_.clock.SetPeriod(JobTimer::Tick, 0);
    ports_.clock.SetPeriod(JobTimer::Check, 0);
    ShowWaiting();
    const auto left =
        std::chrono::milliseconds(timings_.outageLimitMs) - (ports_.clock.Now() - *outageSince_);
    const auto wait =
        std::max(std::chrono::milliseconds(0),
                 std::min(std::chrono::milliseconds(outageWaitMs_),
                          std::chrono::duration_cast<std::chrono::milliseconds>(left)));
    outageWaitMs_ *= 2;
    Log("decision: the server is away; the task is given again in " + std::to_string(wait.count()) +
        " ms");
    SetTaskAside(wait, [this, job = job_] { GiveTaskAgain(job); });
}

void DownloadJob::GiveTaskAgain(std::uint64_t job) {
    if (job != job_ || phase_ != JobPhase::WaitingForServer || !link_) {
        return;
    }
    SetPhase(JobPhase::HandingOver);
    // The engine takes the download up where its control file left it.
    ports_.engine.Add(*link_, false, [this, job](Text gid) {
        if (job != job_) {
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

void DownloadJob::Log(const std::string& line) {
    if (ports_.log != nullptr) {
        ports_.log->Note(line);
    }
}

}  // namespace corvane
