#pragma once

// A loopback HTTP server for one large file, with byte ranges. Each piece it sends is read
// from the file with pread just before it is written to the socket, so the server holds one
// small buffer per connection whatever the file's size. It runs in a child process of its
// own, so its work never counts as the CPU time of the process that measures a download.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace corvane::bench {

// What the server did, kept in memory shared with the parent.
struct RangeServerStats {
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> rangeRequests{0};  // requests with a Range header
    std::atomic<std::uint64_t> bytesRead{0};      // from the file, each piece before it is sent
    std::atomic<std::uint64_t> largestRead{0};    // the largest single pread, bytes
    std::atomic<std::uint64_t> connections{0};    // connections accepted
    // steady_clock's count (CLOCK_MONOTONIC, the same in every process) at the first request
    std::atomic<std::int64_t> firstRequest{0};
};

class RangeFileServer {
  public:
    RangeFileServer() = default;
    ~RangeFileServer();
    RangeFileServer(const RangeFileServer&) = delete;
    RangeFileServer& operator=(const RangeFileServer&) = delete;

    // Forks the server process, which serves `filePath` at `target` (such as "/package.7z")
    // on a free port of 127.0.0.1 with `threads` connections served at once, and waits at
    // most 10 s until it listens. With `bytesPerSecond` > 0 all connections together send at
    // most that many bytes a second, as a distant server's line would. False when the file
    // cannot be opened or nothing listens.
    bool Start(const std::string& filePath, const std::string& target, int threads,
               std::uint64_t bytesPerSecond = 0);
    // Ends the server process (by its id) and waits at most 5 s for it.
    void Stop();

    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    std::string Url() const;
    // Shared with the server process; zero until Start succeeded.
    RangeServerStats& Stats() { return *stats_; }
    void ResetStats();
    // Checks the running server through libcurl against `source`, the file it serves: a HEAD
    // announces `size` bytes and reads nothing; each of a few ranges comes back as 206 with
    // its Content-Range and exactly its bytes, and the server read only those bytes, in
    // pieces of at most 256 KiB. "" when all holds, else what was wrong.
    std::string CheckRanges(const std::string& source, std::uint64_t size);
    // The server process's peak resident memory in KiB (VmHWM), or -1.
    long PeakResidentKiB() const;

  private:
    std::string target_;
    int port_ = 0;
    pid_t pid_ = -1;
    RangeServerStats* stats_ = nullptr;
};

}  // namespace corvane::bench
