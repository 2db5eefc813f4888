#pragma once

// The engine's supervision while it downloads: an engine that is lost is started again once,
// and given the task again as it was (paused if the user had paused it); a second loss ends
// the job.

#include <chrono>
#include <cstdint>

#include "core/shell/download/job_ports.h"

namespace corvane {

// Watches the engine while it downloads: an engine whose process has ended, or that has
// answered nothing for the silence limit, is lost. The first loss in a job is met with a
// restart; the next one ends the job. Times come from the caller, so tests choose them.
class EngineWatch {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Action { None, Restart, GiveUp };

    explicit EngineWatch(std::chrono::milliseconds silenceLimit = std::chrono::seconds(10),
                         int restartsAllowed = 1)
        : silenceLimit_(silenceLimit), restartsAllowed_(restartsAllowed) {}

    // A job starts at `now`: the engine has its full allowance of restarts again.
    void Start(Clock::time_point now);
    // The engine answered a query at `now`.
    void Answered(Clock::time_point now);
    // A check at `now`: what to do given whether the engine's process runs. Restart counts
    // against the job's allowance; while a restart is under way (until Restarted) every check
    // answers None.
    Action Check(bool processRunning, Clock::time_point now);
    // The restarted engine has the download again at `now`; its silence counts from here.
    void Restarted(Clock::time_point now);

  private:
    std::chrono::milliseconds silenceLimit_;
    int restartsAllowed_;
    int restarts_ = 0;
    bool restarting_ = false;
    Clock::time_point lastAnswer_{};
};

// What the supervisor needs of the job, and what it tells it.
class SupervisorClient {
  public:
    virtual ~SupervisorClient() = default;
    // The job's run: a restart's answers about an older run are dropped.
    virtual std::uint64_t Run() const = 0;
    // Whether the job is still waiting for the restarted engine.
    virtual bool Restarting() const = 0;
    // Whether the user holds the task paused: the new engine gets it paused.
    virtual bool HeldPaused() const = 0;
    // The restart begins: the job waits for it.
    virtual void RestartBegun() = 0;
    // The engine is lost for good.
    virtual void EngineLost() = 0;
    // The restarted engine has the task as `gid`.
    virtual void TaskBack(Text gid) = 0;
};

class EngineSupervisor {
  public:
    EngineSupervisor(JobClock& clock, JobEngine& engine, SupervisorClient& client,
                     std::chrono::milliseconds silenceLimit)
        : clock_(clock), engine_(engine), client_(client), watch_(silenceLimit) {}
    EngineSupervisor(const EngineSupervisor&) = delete;
    EngineSupervisor& operator=(const EngineSupervisor&) = delete;

    // The task was handed over: the engine has its full allowance of restarts again.
    void Start() { watch_.Start(clock_.Now()); }
    // The engine answered a query.
    void Answered() { watch_.Answered(clock_.Now()); }
    // A tick's look at the engine, which downloads `link`.
    void Check(const ResolvedLink& link);

  private:
    void Restarted(const ResolvedLink& link, bool launched);

    JobClock& clock_;
    JobEngine& engine_;
    SupervisorClient& client_;
    EngineWatch watch_;
};

}  // namespace corvane
