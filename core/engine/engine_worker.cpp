/*
 * Runs engine calls one at a time on a background thread, in the order they were posted. Each
 * request copies its arguments into a closure and queues it through Post; Run takes it off, makes
 * the call with the shared session and hands deliver_ a second closure that passes the result to
 * the caller's callback. mutex_ guards queue_ and stopping_ and is released before a call is made,
 * so posting does not wait for the engine.
 */
#include "core/engine/engine_worker.h"

#include <optional>
#include <utility>

namespace corvane {

// Run may use the other members at once, so thread_ must stay the last one declared: members are
// initialised in declaration order, not in the order written here.
EngineWorker::EngineWorker(Deliver deliver)
    : deliver_(std::move(deliver)), thread_([this] { Run(); }) {}

EngineWorker::~EngineWorker() {
    {
        // Set under the mutex so the change cannot fall between Run's test of the condition and
        // its sleep, where the wake-up would be lost.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The members must outlive Run, hence the join. A thread cannot join itself, so the worker
    // must be destroyed from another thread.
    thread_.join();
}

void EngineWorker::Post(Exchange exchange) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(exchange));
    }
    wake_.notify_all();
}

void EngineWorker::Run() {
    // The handle lives and ends on this thread. It is made with the first exchange, once the
    // program has set libcurl up.
    std::optional<HttpSession> session;
    for (;;) {
        Exchange next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tests the queue, not stopping_: with two exchanges left at shutdown, both still run
            // and the third pass returns.
            if (queue_.empty()) {
                return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!session) {
            session.emplace();
        }
        // An empty function counts as false, so an exchange without a callback delivers nothing.
        if (Answer answer = next(*session)) {
            deliver_(std::move(answer));
        }
    }
}

void EngineWorker::QueryStatus(const EngineEndpoint& engine, const Text& gid,
                               std::function<void(StatusSnapshot)> done) {
    // The closure owns its copies because the caller's references may be gone when it runs. It is
    // mutable so that `done` can be moved out, and `corvane::` is needed because the member's name
    // hides the free function.
    Post([engine, gid, done = std::move(done)](HttpSession& session) mutable -> Answer {
        Text queried = gid;
        StatusSnapshot snapshot = corvane::QueryStatus(engine, queried, &session);
        return [done = std::move(done), snapshot = std::move(snapshot)] { done(snapshot); };
    });
}

void EngineWorker::AddDownload(const EngineEndpoint& engine, const ResolvedLink& link,
                               std::function<void(Text)> done) {
    Post([engine, link, done = std::move(done)](HttpSession& session) mutable -> Answer {
        Text gid = corvane::AddDownload(engine, link, &session);
        return [done = std::move(done), gid = std::move(gid)] { done(gid); };
    });
}

void EngineWorker::RemoveTask(const EngineEndpoint& engine, const Text& gid,
                              std::function<void(Text)> done) {
    Post([engine, gid, done = std::move(done)](HttpSession& session) mutable -> Answer {
        // The captured gid is const, so the call works on a local copy; that copy, with whatever
        // the call left in it, goes back to the caller.
        Text removed = gid;
        corvane::RemoveTask(engine, removed, &session);
        return [done = std::move(done), removed = std::move(removed)] { done(removed); };
    });
}

void EngineWorker::ShutdownEngine(const EngineEndpoint& engine, std::function<void()> done) {
    Post([engine, done = std::move(done)](HttpSession& session) mutable -> Answer {
        corvane::ShutdownEngine(engine, &session);
        // Stays empty when the caller gave no callback.
        return done;
    });
}

void EngineWorker::PauseTask(const EngineEndpoint& engine, const Text& gid,
                             std::function<void(bool)> done) {
    Post([engine, gid, done = std::move(done)](HttpSession& session) mutable -> Answer {
        const bool accepted = corvane::PauseTask(engine, gid, &session);
        return [done = std::move(done), accepted] { done(accepted); };
    });
}

void EngineWorker::ResumeTask(const EngineEndpoint& engine, const Text& gid,
                              std::function<void(bool)> done) {
    Post([engine, gid, done = std::move(done)](HttpSession& session) mutable -> Answer {
        const bool accepted = corvane::ResumeTask(engine, gid, &session);
        return [done = std::move(done), accepted] { done(accepted); };
    });
}

void EngineWorker::AddPausedDownload(const EngineEndpoint& engine, const ResolvedLink& link,
                                     std::function<void(Text)> done) {
    Post([engine, link, done = std::move(done)](HttpSession& session) mutable -> Answer {
        Text gid = corvane::AddPausedDownload(engine, link, &session);
        return [done = std::move(done), gid = std::move(gid)] { done(gid); };
    });
}

}  // namespace corvane
