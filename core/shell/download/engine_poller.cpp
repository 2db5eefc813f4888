#include "core/shell/download/engine_poller.h"

#include "core/shell/download/task_readings.h"

namespace corvane {

int EndQueries(const StatusSnapshot& snapshot, std::chrono::milliseconds period) {
    if (snapshot.state != TaskState::Active || period <= kEndQueryInterval) {
        return 0;
    }
    const auto total = static_cast<double>(snapshot.totalLength);
    const auto completed = static_cast<double>(snapshot.completedLength);
    const auto speed = static_cast<double>(snapshot.downloadSpeed);
    if (total <= 0) {
        return 0;
    }
    const double left = total - completed;
    const double reach =
        speed > 0 ? 2 * speed * std::chrono::duration<double>(period).count() : 0.0;
    if (left > 0 && left > reach) {
        return 0;
    }
    return static_cast<int>(period / kEndQueryInterval);
}

void EnginePoller::Tick() {
    if (tickOut_) {
        return;
    }
    tickOut_ = true;
    engine_.Query(client_.Task(), [this](StatusSnapshot snapshot) {
        tickOut_ = false;
        client_.Shown(snapshot);
    });
}

void EnginePoller::AskAgainSoon(int queries) {
    endQueriesLeft_ = queries;
    if (queries <= 0) {
        ++endQueryRound_;
        return;
    }
    ScheduleEndQuery(++endQueryRound_);
}

void EnginePoller::StopEndQueries() {
    endQueriesLeft_ = 0;
    ++endQueryRound_;
}

void EnginePoller::ScheduleEndQuery(std::uint64_t round) {
    clock_.After(kEndQueryInterval, [this, round] { EndQuery(round); });
}

void EnginePoller::EndQuery(std::uint64_t round) {
    if (round != endQueryRound_) {
        return;  // a later tick decided afresh
    }
    // Each firing counts, answered or not: the queries end within the period they cover.
    if (endQueriesLeft_-- <= 0 || !clock_.Running(JobTimer::Tick)) {
        return;
    }
    ScheduleEndQuery(round);
    // One query at a time; a tick's query out will bring the news as soon.
    if (endQueryOut_ || tickOut_ || !client_.Downloading() || client_.Pausing()) {
        return;
    }
    endQueryOut_ = true;
    engine_.Query(client_.Task(), [this, run = client_.Run()](StatusSnapshot snapshot) {
        endQueryOut_ = false;
        // Whatever else it says waits for the next tick, which shows it in its rhythm.
        if (run == client_.Run() && client_.Downloading() && EngineAnswered(snapshot) &&
            TaskComplete(snapshot)) {
            client_.Shown(snapshot);
        }
    });
}

void EnginePoller::Follow() {
    if (followingRun_ == client_.Run()) {
        return;
    }
    followingRun_ = client_.Run();
    ScheduleFollowQuery(followingRun_);
}

void EnginePoller::ScheduleFollowQuery(std::uint64_t run) {
    clock_.After(kFollowQueryInterval, [this, run] { FollowQuery(run); });
}

void EnginePoller::FollowQuery(std::uint64_t run) {
    if (run != client_.Run() || !client_.Downloading() || !client_.Following() ||
        !clock_.Running(JobTimer::Tick)) {
        if (run == followingRun_) {
            followingRun_ = 0;
        }
        return;
    }
    ScheduleFollowQuery(run);
    // One query at a time: any other brings the same news.
    if (followQueryOut_ || tickOut_ || endQueryOut_ || client_.Pausing()) {
        return;
    }
    followQueryOut_ = true;
    engine_.Query(client_.Task(), [this, run](StatusSnapshot snapshot) {
        followQueryOut_ = false;
        if (run != client_.Run() || !client_.Downloading() || !EngineAnswered(snapshot)) {
            return;
        }
        // A completion is shown at once, as the end queries do; anything else only starts or
        // tells the extraction, and the tick shows it in its rhythm.
        if (TaskComplete(snapshot)) {
            client_.Shown(snapshot);
        } else if (snapshot.state == TaskState::Active && !snapshot.torrent) {
            client_.OnDisk(snapshot);
        }
    });
}

}  // namespace corvane
