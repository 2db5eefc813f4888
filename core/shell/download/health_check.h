#pragma once

// The download's health: the one check 15 seconds in, and the later ones that look for a
// download that stopped moving.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/engine_client.h"
#include "core/shell/download/failures.h"
#include "core/shell/download/view_texts.h"

namespace corvane {

// The one-time check's inputs: a fresh query's numbers and what the display shows.
struct HealthInputs {
    std::uint64_t totalLength = 0;      // of a fresh query, bytes
    std::uint64_t completedLength = 0;  // of the same query, bytes
    std::int64_t freeSpaceMiB = 0;      // of the download directory, measured at the start
    MonitorView shown;                  // what the last tick showed
    bool onDownloadPage = true;         // the wizard shows the download page
    bool installing = false;            // the installation has taken over the status line
    Text documentId;
    Text shareAddress;
    // Of the same query: a magnet link's task still fetching the torrent, and how many peers
    // it has. Without a single peer the swarm is stalled, not of unknown size.
    bool fetchingMetadata = false;
    std::uint64_t connections = 0;
};

// The failures the check finds, in the order they are handled (none when all is well). The
// space check weighs the free space against what is still to come (total minus completed), so
// a resumed download is never refused the room it already holds.
std::vector<HealthFailure> HealthCheckFailures(const HealthInputs& inputs);

// Follows one download between the checks: when its bytes last grew, and whether the one-time
// check has run. Times come from the caller, so tests choose them.
class DownloadWatch {
  public:
    using Clock = std::chrono::steady_clock;

    explicit DownloadWatch(std::chrono::milliseconds stallLimit = std::chrono::seconds(60))
        : stallLimit_(stallLimit) {}

    // The download was handed to the engine at `now`.
    void Start(Clock::time_point now);
    // A tick's snapshot at `now`: a completed length beyond any seen before is progress.
    void Observe(const StatusSnapshot& snapshot, Clock::time_point now);
    // True the first time it is asked after Start: the one-time checks run then; the later
    // checks run on every call after it.
    bool TakeFirstCheck();
    // The later check at `now`: the stalled failure once no byte has come for the limit.
    std::optional<HealthFailure> LaterFailure(Clock::time_point now, const Text& documentId) const;

    // The user paused the download: no check finds it stalled until it is resumed.
    void Pause();
    // Resumed at `now`: the stall limit counts from here, the paused time not at all.
    void Resume(Clock::time_point now);
    bool Paused() const { return paused_; }
    // Whether the one-time check is still to run.
    bool FirstCheckPending() const { return !firstCheckDone_; }
    // The one-time check could not judge the download (it was paused meanwhile): it runs again
    // at the next TakeFirstCheck.
    void FirstCheckAgain() { firstCheckDone_ = false; }

  private:
    std::chrono::milliseconds stallLimit_;
    Clock::time_point lastProgress_{};
    std::int64_t mostCompleted_ = -1;
    bool firstCheckDone_ = false;
    bool paused_ = false;
};
}  // namespace corvane
