#include "core/shell/download/source_session.h"

#include <algorithm>
#include <string>

#include "core/shell/download/failures.h"

namespace corvane {

SizeVerdict SourceSession::CheckSize(const StatusSnapshot& snapshot) {
    const SizeVerdict verdict = CompareSizes(partialTotal_, snapshot.totalLength);
    // A task that fails before it has a size fails as any other.
    sizeUnchecked_ = verdict == SizeVerdict::Wait && snapshot.state != TaskState::Error;
    return verdict;
}

bool SourceSession::Observe(const StatusSnapshot& snapshot) {
    hadBytes_ = hadBytes_ || snapshot.completedLength > 0;
    if (outageSince_ && snapshot.completedLength > outageBytes_) {
        outageSince_.reset();
        return true;
    }
    return false;
}

bool SourceSession::WaitingForServer(const StatusSnapshot& snapshot) const {
    return outageSince_ && snapshot.state != TaskState::Error && snapshot.downloadSpeed == 0;
}

SourceSession::Recovery SourceSession::Recover(const StatusSnapshot& snapshot, bool swarm,
                                               const RecoveryLimits& limits, Clock::time_point now,
                                               const JobNotes& notes) {
    // Only a source that has given bytes in this start is worth more tries: an address that
    // never worked is the next source's business. (A task given again may report no bytes
    // before it has read its control file.)
    if (swarm || (snapshot.completedLength == 0 && !hadBytes_)) {
        return Recovery::None;
    }
    if (AddressRefused(snapshot)) {
        // An address that brought bytes did its part, however short it lived (a drive may hand
        // out addresses that last minutes, for a download of hours): only new addresses in a
        // row that bring nothing use up the source's tries.
        if (snapshot.completedLength > resolvedAgainBytes_) {
            resolvedAgain_ = 0;
        }
        resolvedAgainBytes_ = snapshot.completedLength;
        if (resolvedAgain_ >= limits.resolveAgainLimit) {
            notes.Step("decision: address refused again after " + std::to_string(resolvedAgain_) +
                       " new addresses in a row that brought nothing; the source is given up");
            return Recovery::None;
        }
        ++resolvedAgain_;
        return Recovery::ResolveAgain;
    }
    if (!OutageCause(EngineFailureCause(snapshot))) {
        return Recovery::None;
    }
    if (!outageSince_ || snapshot.completedLength > outageBytes_) {
        outageSince_ = now;
        outageBytes_ = snapshot.completedLength;
        outageWaitMs_ = static_cast<int>(limits.outageFirstWait.count());
    }
    if (now - *outageSince_ >= limits.outageLimit) {
        notes.Step("decision: the server stayed away for the whole wait; the source is given up");
        outageSince_.reset();
        return Recovery::None;
    }
    return Recovery::WaitForServer;
}

std::chrono::milliseconds SourceSession::ResolveAgainDelay(const RecoveryLimits& limits,
                                                           Clock::time_point now) const {
    const auto spacing = limits.resolveAgainSpacing;
    const auto since = lastResolvedAgain_ ? now - *lastResolvedAgain_ : spacing;
    return since < spacing ? std::chrono::duration_cast<std::chrono::milliseconds>(spacing - since)
                           : std::chrono::milliseconds(0);
}

void SourceSession::ResolvingAgain(Clock::time_point now, std::uint64_t partialTotal) {
    lastResolvedAgain_ = now;
    partialTotal_ = partialTotal;
    sizeUnchecked_ = partialTotal > 0;
}

std::chrono::milliseconds SourceSession::NextOutageWait(const RecoveryLimits& limits,
                                                        Clock::time_point now) {
    const auto left = limits.outageLimit - (now - *outageSince_);
    const auto wait =
        std::max(std::chrono::milliseconds(0),
                 std::min(std::chrono::milliseconds(outageWaitMs_),
                          std::chrono::duration_cast<std::chrono::milliseconds>(left)));
    outageWaitMs_ *= 2;
    return wait;
}

}  // namespace corvane
