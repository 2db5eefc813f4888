#pragma once

// An HTTP server on 127.0.0.1 for tests: it records every request exactly as it arrived and
// answers with scripted replies (canned ones for a path, whatever the method and query, or
// a handler's).
//
//     RecordingServer server;                        // or RecordingServer(tlsIdentity)
//     server.Reply("/login", {.status = 302, .headerLines = {"Location: /home",
//                                                            "Set-Cookie: sid=1; path=/"}});
//     server.SetHandler([](const RecordedRequest& r) { return ScriptedReply{.body = r.body}; });
//     ... the code under test talks to server.Url("/login") ...
//     RecordedRequest first = server.Requests().at(0);
//     first.requestLine, first.headerLines (letter case and order as sent), first.body
//
// The port is ephemeral. Connections are kept alive, so redirects to the same server reuse
// them; each connection is served on a thread of its own. Requests are recorded before they
// are answered, so even one that is never answered can be checked. A request with
// "Expect: 100-continue" gets its interim reply before its body is read. The destructor
// closes every connection (silent ones included) and returns promptly.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/test_certificates.h"

namespace corvane::test {

struct RecordedRequest {
    std::string requestLine;               // "POST /jsonrpc?tm=9 HTTP/1.1"
    std::string method;                    // "POST"
    std::string target;                    // "/jsonrpc?tm=9"
    std::string path;                      // "/jsonrpc"
    std::string query;                     // "tm=9": the target after "?", without it
    std::vector<std::string> headerLines;  // as sent, in order, without CR LF
    std::string body;                      // with chunked framing removed
    std::string raw;                       // every byte of the request as it arrived
    int connection = 0;                    // 1 for the server's first connection, and so on

    // The value of the first header line named `name` in any letter case, without the
    // spaces after the colon; nullopt when there is none.
    std::optional<std::string> Header(std::string_view name) const;
    // How many header lines are named `name`, in any letter case.
    std::size_t HeaderCount(std::string_view name) const;
};

struct ScriptedReply {
    int status = 200;
    // Written as given, in order, each followed by CR LF (several Set-Cookie lines, a
    // Location, any letter case). "Content-Length" is added unless a line names it.
    std::vector<std::string> headerLines{};
    std::string body{};
    // Send the body gzip-compressed, with "Content-Encoding: gzip".
    bool gzip = false;
    // Wait this long before answering.
    std::chrono::milliseconds delay{0};
    // Never answer: hold the connection until the client leaves or the server stops.
    bool silent = false;
};

using ReplyHandler = std::function<ScriptedReply(const RecordedRequest&)>;

class RecordingServer {
  public:
    // Plain HTTP.
    RecordingServer();
    // Plain HTTP on `port` of 127.0.0.1 (a stranger on a port the program prefers). Throws
    // std::runtime_error when the port cannot be had.
    explicit RecordingServer(int port);
    // HTTPS with this certificate and key. Throws std::runtime_error when they do not load
    // or no port can be had.
    explicit RecordingServer(const TlsIdentity& identity);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string Origin() const;
    // Origin() + target ("/path?query").
    std::string Url(std::string_view target) const;
    // The Host line a client sends to this server: "Host: 127.0.0.1:PORT".
    std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(port_); }

    // Answers every request for `path` (the target without its query) with `reply`.
    void Reply(const std::string& path, ScriptedReply reply);
    // Answers the requests no `Reply` path matches; without one they get 404.
    void SetHandler(ReplyHandler handler);

    // The requests received so far, in order of arrival.
    std::vector<RecordedRequest> Requests() const;
    // Waits until `count` requests have arrived, at most `limit`; false on time-out.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;
    // Connections accepted, and TLS handshakes that failed (a client refusing the
    // certificate shows here).
    int Connections() const { return connections_.load(); }
    int FailedHandshakes() const { return failedHandshakes_.load(); }

  private:
    struct Tls;
    class Channel;

    void Start(int port = 0);
    void AcceptLoop();
    void Serve(int fd, int connection);
    ScriptedReply Choose(const RecordedRequest& request) const;
    // Waits until `limit` passes, the server stops or the client hangs up.
    void Hold(int fd, std::chrono::milliseconds limit);

    std::unique_ptr<Tls> tls_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> failedHandshakes_{0};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::thread> workers_;
    std::set<int> openFds_;
    std::map<std::string, ScriptedReply> routes_;
    ReplyHandler handler_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace corvane::test
