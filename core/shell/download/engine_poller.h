#pragma once

// The queries the job makes of the engine while it downloads: the progress tick's, the end
// queries that catch a completion between two ticks, and the follow queries that tell an
// extraction what is on disk. Each kind has at most one query out, and none is sent while
// another would bring the same news.

#include <chrono>
#include <cstdint>

#include "core/engine/engine_client.h"
#include "core/shell/download/job_ports.h"

namespace corvane {

// How often the engine is asked again between two ticks once the end of the download is near:
// the hand-over then follows the completion by about this much instead of by up to a whole
// tick.
inline constexpr std::chrono::milliseconds kEndQueryInterval{50};
// How often the engine is asked what is on disk while an extraction follows the download.
inline constexpr std::chrono::milliseconds kFollowQueryInterval{200};

// How many extra queries follow a tick's snapshot, kEndQueryInterval apart, so that the
// completion is seen soon after it happens (0: none, the next tick will do). They are made
// while the engine downloads and either has every byte (it is still closing the file or
// checking its checksum) or has still to come no more than twice its current speed brings in
// one tick `period`: the speed may rise before the next tick. They cover one period; the next
// tick decides afresh. A task of unknown size, or with no speed measured, gets none.
int EndQueries(const StatusSnapshot& snapshot, std::chrono::milliseconds period);

// What the poller needs of the job, and where its answers go.
class PollerClient {
  public:
    virtual ~PollerClient() = default;
    // The job's run: it changes whenever the task is handed over or left, and an answer
    // about an older run is dropped.
    virtual std::uint64_t Run() const = 0;
    // The task the queries name.
    virtual const Text& Task() const = 0;
    // Whether the engine has the task and downloads it (not paused, restarted or left).
    virtual bool Downloading() const = 0;
    // Whether a pause or resume is on its way to the engine: its answer comes first.
    virtual bool Pausing() const = 0;
    // Whether an extraction follows the download, or may still start.
    virtual bool Following() const = 0;
    // A snapshot to show as a tick's: the tick's own, or a completion seen between ticks.
    virtual void Shown(const StatusSnapshot& snapshot) = 0;
    // Between ticks, what the engine has on disk, for the extraction.
    virtual void OnDisk(const StatusSnapshot& snapshot) = 0;
};

class EnginePoller {
  public:
    EnginePoller(JobClock& clock, JobEngine& engine, PollerClient& client)
        : clock_(clock), engine_(engine), client_(client) {}
    EnginePoller(const EnginePoller&) = delete;
    EnginePoller& operator=(const EnginePoller&) = delete;

    // The tick's query, unless the last one is still out: ticks never pile up behind a slow
    // engine.
    void Tick();
    // `queries` end queries from now on, replacing any still to come.
    void AskAgainSoon(int queries);
    // The end queries still to come are dropped.
    void StopEndQueries();
    // Starts the follow queries of the current run, unless they run already.
    void Follow();

  private:
    void ScheduleEndQuery(std::uint64_t round);
    void EndQuery(std::uint64_t round);
    void ScheduleFollowQuery(std::uint64_t run);
    void FollowQuery(std::uint64_t run);

    JobClock& clock_;
    JobEngine& engine_;
    PollerClient& client_;
    bool tickOut_ = false;
    bool endQueryOut_ = false;
    int endQueriesLeft_ = 0;
    std::uint64_t endQueryRound_ = 0;  // a newer round of end queries replaces the older
    bool followQueryOut_ = false;
    std::uint64_t followingRun_ = 0;  // the run whose follow queries are scheduled
};

}  // namespace corvane
