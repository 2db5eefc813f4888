#pragma once

// The engine's exchanges away from the window. One thread of its own, owning the libcurl
// handle every exchange goes through, makes the engine client's calls in the order they were
// asked for; each answer goes to `deliver`, which carries it to the thread that asked (the
// window's, through its event loop). Whoever asks never waits on the engine.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/engine/engine_client.h"
#include "core/http/http_session.h"
#include "core/resolvers/resolved_link.h"
#include "core/text/text.h"

namespace corvane {

class EngineWorker {
  public:
    // An answer, to be run on the thread that asked.
    using Answer = std::function<void()>;
    // Called on the worker's thread with each answer; hands it over to the asking thread.
    using Deliver = std::function<void(Answer)>;

    // Starts the thread; throws std::system_error when none can be started.
    explicit EngineWorker(Deliver deliver);
    // Makes the calls still waiting (a shutdown asked for last still reaches the engine), each
    // bounded by the engine's short time limits, then ends the thread. Their answers go to
    // `deliver` as usual.
    ~EngineWorker();
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;

    // The calls of engine_client.h, each with the endpoint as it is now. The GIDs that a call
    // may replace (a follow-up task) come back with the answer.
    void QueryStatus(const EngineEndpoint& engine, const Text& gid,
                     std::function<void(StatusSnapshot)> done);
    void AddDownload(const EngineEndpoint& engine, const ResolvedLink& link,
                     std::function<void(Text gid)> done);
    void RemoveTask(const EngineEndpoint& engine, const Text& gid,
                    std::function<void(Text gid)> done);
    void ShutdownEngine(const EngineEndpoint& engine, std::function<void()> done = {});
    // Pausing and resuming; the answer says whether the engine accepted the call.
    void PauseTask(const EngineEndpoint& engine, const Text& gid,
                   std::function<void(bool accepted)> done);
    void ResumeTask(const EngineEndpoint& engine, const Text& gid,
                    std::function<void(bool accepted)> done);
    void AddPausedDownload(const EngineEndpoint& engine, const ResolvedLink& link,
                           std::function<void(Text gid)> done);

  private:
    // Runs on the worker with its handle; returns the answer to deliver (or none).
    using Exchange = std::function<Answer(HttpSession& session)>;

    void Post(Exchange exchange);
    void Run();

    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Exchange> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace corvane
