#pragma once

// One source's share of a start: what its download resumed from, the size check a kept partial
// package needs, the new addresses it was given after one expired, and the wait for its server
// when it is briefly gone. Every source the job moves to gets a session of its own, so nothing
// of the last one carries over.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/engine/engine_client.h"
#include "core/shell/download/failover_plan.h"
#include "core/shell/download/job_notes.h"

namespace corvane {

// How often a source's address may be resolved again, and how long its server is waited for.
struct RecoveryLimits {
    int resolveAgainLimit = 3;
    std::chrono::milliseconds resolveAgainSpacing{5000};
    std::chrono::milliseconds outageLimit{60000};
    std::chrono::milliseconds outageFirstWait{1000};
};

class SourceSession {
  public:
    using Clock = std::chrono::steady_clock;

    SourceSession() = default;
    // A later source's session. `partialTotal`: the size the kept control file records, 0
    // when the package starts afresh; kept, the partial package holds an earlier source's bytes.
    explicit SourceSession(std::uint64_t partialTotal)
        : partialTotal_(partialTotal),
          sizeUnchecked_(partialTotal > 0),
          resumedFromEarlierSource_(partialTotal > 0) {}

    // Whether the task's size must still be weighed against the kept package's.
    bool SizeUnchecked() const { return sizeUnchecked_; }
    // The task's size against the kept package's; Wait until the engine knows it.
    SizeVerdict CheckSize(const StatusSnapshot& snapshot);

    // Whether the package holds bytes an earlier source left.
    bool ResumedFromEarlierSource() const { return resumedFromEarlierSource_; }
    // The package is downloaded again from its first byte: it is this source's alone.
    void StartedOver() { resumedFromEarlierSource_ = false; }

    // A tick's snapshot. True when it ends an outage: bytes come again.
    bool Observe(const StatusSnapshot& snapshot);
    // Whether the display says the job waits for the server.
    bool WaitingForServer(const StatusSnapshot& snapshot) const;

    enum class Recovery { None, ResolveAgain, WaitForServer };
    // What an engine failure of a task that had `link` calls for: a new address when the
    // server refused this one, a wait when the server is briefly gone, nothing (the source is
    // given up) when neither can help or their limits are reached.
    Recovery Recover(const StatusSnapshot& snapshot, bool swarm, const RecoveryLimits& limits,
                     Clock::time_point now, const JobNotes& notes);

    // The new addresses in a row that brought nothing, this one included.
    int ResolvedAgain() const { return resolvedAgain_; }
    // How long the next resolution waits, so resolutions keep their spacing.
    std::chrono::milliseconds ResolveAgainDelay(const RecoveryLimits& limits,
                                                Clock::time_point now) const;
    // The new resolution begins at `now`; the new address must serve the package the control
    // file records (`partialTotal`).
    void ResolvingAgain(Clock::time_point now, std::uint64_t partialTotal);

    // The wait before the task is given again; each is twice the last, none past the limit.
    std::chrono::milliseconds NextOutageWait(const RecoveryLimits& limits, Clock::time_point now);

  private:
    std::uint64_t partialTotal_ = 0;
    bool sizeUnchecked_ = false;
    bool resumedFromEarlierSource_ = false;
    // The task has had bytes in this start.
    bool hadBytes_ = false;
    // New addresses after the address expired, the bytes the engine had at the last, and when
    // the last resolution began.
    int resolvedAgain_ = 0;
    std::uint64_t resolvedAgainBytes_ = 0;
    std::optional<Clock::time_point> lastResolvedAgain_;
    // The outage under way: when it began, the bytes the task had then, the next wait.
    std::optional<Clock::time_point> outageSince_;
    std::uint64_t outageBytes_ = 0;
    int outageWaitMs_ = 0;
};

}  // namespace corvane
