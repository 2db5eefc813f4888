/*
 * Keeps each extraction's state and latest progress behind its own lock, so one thread can publish
 * while others poll or wait, and finds sessions by archive path through a process-wide map with a
 * separate lock.
 */
#include "archiver/stream_session.h"

#include <chrono>
#include <map>

namespace corvane::archiver {

namespace {

std::mutex sessionsLock;
std::map<std::string, std::shared_ptr<StreamSession>> sessions;

}  // namespace

StreamSession::State StreamSession::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

StreamProgress StreamSession::progress() const {
    std::lock_guard guard(lock_);
    return progress_;
}

void StreamSession::SetProgress(const StreamProgress& progress) {
    {
        std::lock_guard guard(lock_);
        progress_ = progress;
    }
    // Called after the lock is released, so the mirror may itself call progress() or state()
    // without deadlocking.
    if (mirror_) {
        mirror_(progress);
    }
}

void StreamSession::Finish(bool succeeded) {
    {
        std::lock_guard guard(lock_);
        state_ = succeeded ? State::Succeeded : State::Failed;
    }
    ended_.notify_all();
}

bool StreamSession::WaitEnd(unsigned milliseconds) const {
    std::unique_lock guard(lock_);
    // The predicate is tested before sleeping, so a session that has already ended returns true at
    // once; a timeout while Running gives false.
    return ended_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                           [this] { return state_ != State::Running; });
}

void RememberSession(const std::string& archivePath, std::shared_ptr<StreamSession> session) {
    std::lock_guard guard(sessionsLock);
    sessions[archivePath] = std::move(session);
}

std::shared_ptr<StreamSession> FindSession(const std::string& archivePath) {
    std::lock_guard guard(sessionsLock);
    const auto it = sessions.find(archivePath);
    // The returned shared_ptr keeps the session alive even if it is forgotten or replaced
    // meanwhile.
    return it == sessions.end() ? nullptr : it->second;
}

void ForgetSession(const std::string& archivePath, const StreamSession* session) {
    std::lock_guard guard(sessionsLock);
    const auto it = sessions.find(archivePath);
    // Comparing pointers spares a newer session remembered under the same path.
    if (it != sessions.end() && it->second.get() == session) {
        sessions.erase(it);
    }
}

}  // namespace corvane::archiver
