// The engine worker against a stand-in engine on loopback (a server of this process): calls
// in order on the worker's own connection, answers handed to the asking thread, a wedged
// engine that holds nobody up, and the last calls made before the worker ends.

#include "core/engine/engine_worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/curl_environment.h"
#include "tests/support/recording_server.h"

namespace corvane {
namespace {

const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;

// Answers handed over the way the window's event loop takes them: collected here, and run by
// the test's own thread.
class Inbox {
  public:
    EngineWorker::Deliver Deliver() {
        return [this](EngineWorker::Answer answer) {
            std::lock_guard lock(mutex_);
            deliveredOn_.push_back(std::this_thread::get_id());
            answers_.push_back(std::move(answer));
            arrived_.notify_all();
        };
    }

    // Runs what has arrived until `count` answers have run in all, waiting at most `limit`.
    bool RunUntil(std::size_t count, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        while (ran_ < count) {
            if (answers_.empty() &&
                !arrived_.wait_until(lock, deadline, [&] { return !answers_.empty(); })) {
                return false;
            }
            EngineWorker::Answer answer = std::move(answers_.front());
            answers_.pop_front();
            lock.unlock();
            answer();
            lock.lock();
            ++ran_;
        }
        return true;
    }

    std::size_t Waiting() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }
    std::vector<std::thread::id> DeliveredOn() {
        std::lock_guard lock(mutex_);
        return deliveredOn_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<EngineWorker::Answer> answers_;
    std::vector<std::thread::id> deliveredOn_;
    std::size_t ran_ = 0;
};

std::string Reply(const std::string& result) {
    return R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}";
}

std::string Method(const RecordedRequest& request) {
    const std::size_t at = request.body.find("aria2.");
    return at == std::string::npos ? "" : request.body.substr(at, request.body.find('"', at) - at);
}

EngineEndpoint EndpointAt(const RecordingServer& server) {
    EngineEndpoint engine;
    engine.rpcPort = std::to_string(server.Port());
    engine.rpcSecret = "s3cret";
    engine.pid = getpid();
    return engine;
}

TEST(EngineWorker, CallsInOrderOnItsOwnConnectionAnswersOnTheAskingThread) {
    RecordingServer server;
    server.SetHandler([](const RecordedRequest& request) {
        const std::string method = Method(request);
        if (method == "aria2.addUri") {
            return ScriptedReply{.body = Reply(R"("first")")};
        }
        if (method == "aria2.tellStatus" && request.body.find("\"first\"") != std::string::npos) {
            return ScriptedReply{.body = Reply(R"({"status":"complete","followedBy":["second"]})")};
        }
        if (method == "aria2.tellStatus") {
            return ScriptedReply{
                .body = Reply(R"({"status":"active","totalLength":"100","completedLength":"50"})")};
        }
        return ScriptedReply{.body = Reply(R"("OK")")};
    });
    Inbox inbox;
    const std::thread::id asking = std::this_thread::get_id();
    std::vector<std::string> answers;
    std::vector<std::thread::id> answeredOn;
    {
        EngineWorker worker(inbox.Deliver());
        const EngineEndpoint engine = EndpointAt(server);
        ResolvedLink link;
        link.url = "http://127.0.0.1:9/pkg.7z";
        worker.AddDownload(engine, link, [&](Text gid) {
            answers.push_back("added " + gid);
            answeredOn.push_back(std::this_thread::get_id());
        });
        worker.QueryStatus(engine, "first", [&](StatusSnapshot snapshot) {
            answers.push_back("queried " + snapshot.gid + " " + snapshot.percentText);
            answeredOn.push_back(std::this_thread::get_id());
        });
        worker.RemoveTask(engine, "first", [&](Text gid) {
            answers.push_back("removed " + gid);
            answeredOn.push_back(std::this_thread::get_id());
        });
        worker.ShutdownEngine(engine, [&] {
            answers.push_back("shut down");
            answeredOn.push_back(std::this_thread::get_id());
        });
        ASSERT_TRUE(inbox.RunUntil(4, 10s));
    }
    const std::vector<std::string> expected = {"added first", "queried second 50", "removed second",
                                               "shut down"};
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(answeredOn, std::vector<std::thread::id>(4, asking));
    for (const std::thread::id& id : inbox.DeliveredOn()) {
        EXPECT_NE(id, asking);
    }

    std::vector<std::string> methods;
    for (const RecordedRequest& request : server.Requests()) {
        methods.push_back(Method(request));
        // One handle, kept from call to call: every exchange on the worker's one connection.
        EXPECT_EQ(request.connection, 1) << request.body;
    }
    const std::vector<std::string> calls = {
        "aria2.addUri",     "aria2.tellStatus",  "aria2.tellStatus",           "aria2.tellStatus",
        "aria2.tellStatus", "aria2.forceRemove", "aria2.removeDownloadResult", "aria2.shutdown"};
    EXPECT_EQ(methods, calls);
}

// An engine that takes the connection and never answers: the asking thread goes on at once,
// and the answer (empty, as for no engine) comes within the engine's short limits, not the
// outside world's half a minute.
TEST(EngineWorker, AWedgedEngineHoldsNobodyUp) {
    RecordingServer server;
    server.SetHandler([](const RecordedRequest&) { return ScriptedReply{.silent = true}; });
    Inbox inbox;
    EngineWorker worker(inbox.Deliver());
    StatusSnapshot answer;
    answer.statusText = "unset";
    worker.QueryStatus(EndpointAt(server), "g",
                       [&](StatusSnapshot snapshot) { answer = snapshot; });
    ASSERT_TRUE(server.WaitForRequests(1, 5s));
    EXPECT_EQ(inbox.Waiting(), 0u);
    EXPECT_EQ(answer.statusText, "unset");
    ASSERT_TRUE(inbox.RunUntil(1, std::chrono::seconds(kEngineExchangeSeconds + 3)));
    EXPECT_EQ(answer.statusText, "");
    EXPECT_EQ(answer.gid, "g");
    EXPECT_EQ(answer.percentText, "0");
}

// A shutdown asked for just before the worker ends (the program ends after handing the package
// to the user's archiver) still reaches the engine.
TEST(EngineWorker, WhatWasAskedForBeforeTheEndIsDone) {
    RecordingServer server;
    server.SetHandler(
        [](const RecordedRequest&) { return ScriptedReply{.body = Reply("\"OK\"")}; });
    Inbox inbox;
    {
        EngineWorker worker(inbox.Deliver());
        worker.ShutdownEngine(EndpointAt(server));
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Method(requests[0]), "aria2.shutdown");
}

}  // namespace
}  // namespace corvane
