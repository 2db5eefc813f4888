#pragma once

// A loopback HTTP server for one package that misbehaves on demand, for the tests of faults a
// user's machine meets: it serves byte ranges as a drive's server does, at a limited speed, and
// can vanish (nothing listens, connections cut), come back on the same port, stall (connections
// held, no byte sent) or serve without announcing a size. Every byte of the package it sends is
// counted, so a test can tell how much a resumed download fetched again.
//
//     PackageServer server(payload, "/client.7z", {.bytesPerSecond = 2 << 20});
//     server.FaultAt(payload.size() / 2, PackageServer::Fault::Vanish);
//     ... the engine downloads server.Url() ...
//     server.Return();

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::test {

class PackageServer {
  public:
    struct Options {
        // The speed of all connections together; 0: as fast as the socket takes them.
        std::uint64_t bytesPerSecond = 0;
        // The speed of each connection's body on its own (as a drive limits every download
        // connection); 0: no such limit.
        std::uint64_t bytesPerSecondPerConnection = 0;
        // No size announced, no ranges: 200 with the whole body, ended by closing.
        bool withoutLength = false;
        // Nonzero: the package is served only at addresses HandOutAddress handed out, each for
        // this long after it was handed out (as a drive's signed addresses are); later it is
        // answered 403, and a connection still sending at it is cut.
        std::chrono::milliseconds addressLife{0};
        // Sent as the package's ETag when not empty.
        std::string etag{};
        // Every request, ranged or not, is answered with the whole package (200).
        bool rangesAsWhole = false;
    };
    enum class Fault { Vanish, Stall };

    // Listens on a free port of 127.0.0.1; throws std::runtime_error when it cannot.
    PackageServer(std::string payload, std::string target, Options options);
    ~PackageServer();
    PackageServer(const PackageServer&) = delete;
    PackageServer& operator=(const PackageServer&) = delete;

    std::string Url() const;
    // With an address life: a fresh address, Url() + "?sign=" + a new signature.
    std::string HandOutAddress();
    int AddressesHandedOut();
    // Requests answered 403 for an expired or unknown signature.
    int Refused() const { return refused_.load(); }

    // Once `bytes` of the package have been sent in all, the fault happens by itself.
    void FaultAt(std::uint64_t bytes, Fault fault);
    // Stops listening and cuts every connection: the server is gone.
    void Vanish();
    // Holds every connection without sending, until Resume.
    void Stall();
    // Listens again on the same port and sends again.
    void Return();
    // While held, a request is read but its reply (headers included) waits: a server that is
    // slow to answer at all.
    void HoldReplies(bool held) { held_ = held; }

    // Bytes of the package sent so far, in all connections.
    std::uint64_t BytesSent() const { return sent_.load(); }
    // Replies whose body is being sent now; 0 once every connection that was receiving the
    // package has ended or been cut (a paused engine closes its connections).
    int BodiesSending() const { return sending_.load(); }
    bool Gone() const { return gone_.load(); }
    bool Stalled() const { return stalled_.load(); }
    // The first byte of every request for the package, in the order they came (0 for a
    // request of the whole).
    std::vector<std::uint64_t> RequestStarts();
    // Every request for the package's bytes as [first, end) pairs, in the order they came.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> RequestRanges();
    // Serves another version of the package from now on, with its own ETag.
    void Replace(std::string payload, std::string etag);
    // The ETag changes after `requests` more requests (the package is being replaced).
    void ChangeEtagAfter(std::size_t requests, std::string etag);

  private:
    void Listen();
    void AcceptLoop();
    void Serve(int fd);
    // Sends payload[from, to) paced and interruptible; false when the connection is to end.
    bool SendBody(int fd, const std::string& payload, std::uint64_t from, std::uint64_t to,
                  std::chrono::steady_clock::time_point expiry);
    // When the signature of the request's `target` expires; nullopt for none that is valid.
    std::optional<std::chrono::steady_clock::time_point> Expiry(const std::string& target);
    void Pace(std::uint64_t bytes);
    void CheckFault();

    std::shared_ptr<const std::string> payload_;
    std::string etag_;
    const std::string target_;
    const Options options_;
    std::size_t etagChangeIn_ = 0;
    std::string nextEtag_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> requestRanges_;
    int port_ = 0;

    std::atomic<int> listenFd_{-1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> gone_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> held_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<int> sending_{0};
    std::atomic<int> refused_{0};
    std::thread acceptThread_;

    std::mutex mutex_;
    std::set<int> connections_;
    std::vector<std::uint64_t> requestStarts_;
    std::map<std::string, std::chrono::steady_clock::time_point> signatures_;
    std::vector<std::thread> workers_;
    std::uint64_t faultAt_ = UINT64_MAX;
    Fault fault_ = Fault::Vanish;
    std::chrono::steady_clock::time_point paceStart_{};
    std::uint64_t paced_ = 0;
};

}  // namespace corvane::test
