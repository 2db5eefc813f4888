/*
 * Judges at each check whether the engine still lives and brings a lost one back: relaunch, add
 * the link again, then tell the client. The watch must be started before the first check, as its
 * last answer otherwise lies at the clock's epoch.
 */
#include "core/shell/download/engine_supervisor.h"

namespace corvane {

void EngineWatch::Start(Clock::time_point now) {
    restarts_ = 0;
    restarting_ = false;
    lastAnswer_ = now;
}

void EngineWatch::Answered(Clock::time_point now) {
    // An answer that arrives during a restart must not count: silence is measured afresh from
    // Restarted.
    if (!restarting_) {
        lastAnswer_ = now;
    }
}

EngineWatch::Action EngineWatch::Check(bool processRunning, Clock::time_point now) {
    // An ended process is lost at once; a running one at exactly the limit, so 9999 ms of 10000
    // still passes.
    if (restarting_ || (processRunning && now - lastAnswer_ < silenceLimit_)) {
        return Action::None;
    }
    if (restarts_ >= restartsAllowed_) {
        return Action::GiveUp;
    }
    ++restarts_;
    restarting_ = true;
    return Action::Restart;
}

void EngineWatch::Restarted(Clock::time_point now) {
    restarting_ = false;
    lastAnswer_ = now;
}

void EngineSupervisor::Check(const ResolvedLink& link) {
    switch (watch_.Check(engine_.ProcessRunning(), clock_.Now())) {
        case EngineWatch::Action::None:
            return;
        case EngineWatch::Action::Restart:
            client_.RestartBegun();
            // The run is read after RestartBegun, so a run changed there is the one compared.
            engine_.Relaunch([this, link, run = client_.Run()](bool launched) {
                if (run == client_.Run() && client_.Restarting()) {
                    Restarted(link, launched);
                }
            });
            return;
        case EngineWatch::Action::GiveUp:
            client_.EngineLost();
            return;
    }
}

void EngineSupervisor::Restarted(const ResolvedLink& link, bool launched) {
    if (!launched) {
        client_.EngineLost();
        return;
    }
    // A task the user paused stays paused: the new engine fetches nothing until resumed.
    engine_.Add(link, client_.HeldPaused(), [this, run = client_.Run()](Text gid) {
        if (run != client_.Run() || !client_.Restarting()) {
            return;
        }
        watch_.Restarted(clock_.Now());
        client_.TaskBack(std::move(gid));
    });
}

}  // namespace corvane
