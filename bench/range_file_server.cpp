/*
 * Forks a child that serves one file over HTTP on loopback, while the parent starts, checks,
 * measures and stops it. Start opens the file, maps the counters and makes a pipe before the fork,
 * so the child inherits all three; the child sends its port back through the pipe. From then on
 * the two processes share only the counters: request handlers in the child raise them, and the
 * parent reads and resets them. Stop ends the child but leaves the counters readable until the
 * object is destroyed.
 */
#include "bench/range_file_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace corvane::bench {
namespace {

// One pread and one socket write at a time: large enough that system calls cost little, small
// enough that a connection's memory stays trivial.
constexpr std::size_t kPiece = 256 * 1024;

// Raises value to candidate unless it is already as large. A failed exchange reloads seen, so the
// loop ends as soon as another thread has stored something larger: with 100 stored and candidate
// 80, nothing is written.
void AtLeast(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
    std::uint64_t seen = value.load();
    while (seen < candidate && !value.compare_exchange_weak(seen, candidate)) {
    }
}

// One schedule for every connection: each piece waits for its turn, and the turns follow each
// other at the rate. An idle line banks no credit, so a burst is one piece per connection.
class Pacer {
  public:
    explicit Pacer(std::uint64_t bytesPerSecond) : rate_(bytesPerSecond) {}

    // Books a slot under the lock and sleeps outside it, so other connections can book theirs
    // meanwhile. At 104857600 bytes a second a full piece takes 2.5 ms, so three connections
    // arriving together on an idle line start at 0, 2.5 and 5 ms. A rate of 0 means no limit, and
    // the early return also keeps it out of the division.
    void Take(std::size_t bytes) {
        if (rate_ == 0) {
            return;
        }
        using Clock = std::chrono::steady_clock;
        Clock::time_point turn;
        {
            std::lock_guard lock(mutex_);
            const Clock::time_point now = Clock::now();
            next_ = std::max(next_, now);
            turn = next_;
            next_ += std::chrono::nanoseconds(bytes * 1000000000ull / rate_);
        }
        std::this_thread::sleep_until(turn);
    }

  private:
    const std::uint64_t rate_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point next_{};
};

// The server process: never returns.
[[noreturn]] void Serve(int fd, std::uint64_t size, const std::string& target, int threads,
                        std::uint64_t bytesPerSecond, RangeServerStats* stats, int reportFd) {
    httplib::Server server;
    Pacer pacer(bytesPerSecond);
    // The library owns the pool and deletes it. A worker stays with its connection while that is
    // kept alive, so the thread count limits how many are served at once.
    server.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<std::size_t>(threads));
    };
    std::mutex portsMutex;
    std::set<int> ports;  // client ports seen: one per connection
    server.Get(target, [&](const httplib::Request& request, httplib::Response& response) {
        // Only the exchange that finds 0 stores its time, so later requests leave the first one in
        // place.
        std::int64_t none = 0;
        stats->firstRequest.compare_exchange_strong(
            none, std::chrono::steady_clock::now().time_since_epoch().count());
        stats->requests++;
        if (request.has_header("Range")) {
            stats->rangeRequests++;
        }
        {
            // Handlers run on several pool threads, so the set needs the lock. Further requests on
            // a kept-alive connection come from the same port and add nothing to the count.
            std::lock_guard lock(portsMutex);
            if (ports.insert(request.remote_port).second) {
                stats->connections++;
            }
        }
        // The library answers a single range with 206, Content-Range and the range's length,
        // and asks the provider only for the bytes of that range.
        response.set_content_provider(
            size, "application/octet-stream",
            [fd, stats, &pacer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // One buffer per pool thread, reused for each piece that thread sends.
                thread_local std::vector<char> buffer(kPiece);
                // The library calls again with an advanced offset until the range is complete:
                // 600000 bytes go out as 262144, 262144 and 75712.
                const std::size_t want = std::min(length, kPiece);
                pacer.Take(want);
                const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
                // An error or an early end of file cannot supply the promised length, so false
                // makes the library abandon the response.
                if (got <= 0) {
                    return false;
                }
                AtLeast(stats->largestRead, static_cast<std::uint64_t>(got));
                stats->bytesRead += static_cast<std::uint64_t>(got);
                return sink.write(buffer.data(), static_cast<std::size_t>(got));
            });
    });
    // The port is known once the socket is bound, so it is reported before the accept loop blocks
    // this thread. A failed bind sends a port that is not positive, which makes Start fail at once
    // instead of waiting out its timeout.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (::write(reportFd, &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port <= 0) {
        _exit(1);
    }
    ::close(reportFd);
    server.listen_after_bind();
    // Unlike exit, _exit skips the exit handlers and stdio buffers copied from the parent by the
    // fork.
    _exit(0);
}

// Status 0 and length -1 remain when the transfer fails, so neither can pass for a good reply.
struct CurlReply {
    long status = 0;
    std::string body;
    std::string contentRange;
    curl_off_t contentLength = -1;
};

// libcurl aborts the transfer if the returned count differs from what it handed over.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// libcurl passes one header line at a time, without a terminating null, hence the copy.
// "Content-Range: bytes 0-0/500\r\n" is stored as "bytes 0-0/500"; other headers are accepted and
// ignored.
std::size_t TakeContentRange(char* data, std::size_t size, std::size_t count, void* out) {
    std::string line(data, size * count);
    if (line.size() > 14 && strncasecmp(line.c_str(), "Content-Range:", 14) == 0) {
        line = line.substr(14);
        line.erase(0, line.find_first_not_of(' '));
        line.erase(line.find_last_not_of("\r\n") + 1);
        *static_cast<std::string*>(out) = line;
    }
    return size * count;
}

// Makes one request on a fresh handle, so no connection is reused between calls. A null range asks
// for the whole file.
CurlReply Fetch(const std::string& url, const char* range, bool headOnly) {
    CurlReply reply;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return reply;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The limit covers the whole transfer, pacing included, so a very low server rate can make a
    // check fail here.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, headOnly ? 1L : 0L);
    if (range != nullptr) {
        curl_easy_setopt(curl, CURLOPT_RANGE, range);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, TakeContentRange);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.contentRange);
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.contentLength);
    }
    curl_easy_cleanup(curl);
    return reply;
}

// Returns fewer bytes than asked when the file ends early, and none when it cannot be opened, so a
// comparison with a full reply then fails.
std::string ReadRange(const std::string& path, std::uint64_t first, std::uint64_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first));
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace

// Resets and reads the shared counters, so no other client may use the server during the check. It
// stops at the first mismatch.
std::string RangeFileServer::CheckRanges(const std::string& source, std::uint64_t size) {
    if (stats_ == nullptr || pid_ <= 0) {
        return "the server is not running";
    }
    const std::string url = Url();
    ResetStats();
    const CurlReply head = Fetch(url, nullptr, true);
    if (head.status != 200 || head.contentLength != static_cast<curl_off_t>(size) ||
        stats_->bytesRead != 0) {
        return "HEAD: status " + std::to_string(head.status) + ", length " +
               std::to_string(head.contentLength) + ", " + std::to_string(stats_->bytesRead) +
               " bytes read";
    }
    struct Case {
        std::uint64_t first, last;
    };
    // The file must have at least about 2.1 million bytes: the subtraction must not wrap below
    // zero, and this range must end inside the file.
    const std::uint64_t middle = size / 2 - 3000;
    // A single byte, an unaligned start, a range longer than one piece, and the last nine bytes.
    // The third has 1048581 bytes, four full pieces and 5 more, so it exercises repeated calls of
    // the provider.
    const Case cases[] = {
        {0, 0}, {1, 70000}, {middle, middle + (1 << 20) + 4}, {size - 9, size - 1}};
    for (const Case& c : cases) {
        const std::string range = std::to_string(c.first) + "-" + std::to_string(c.last);
        ResetStats();
        const CurlReply reply = Fetch(url, range.c_str(), false);
        const std::string wantRange = "bytes " + range + "/" + std::to_string(size);
        // Both bounds are inclusive: 0-0 is one byte.
        const std::uint64_t length = c.last - c.first + 1;
        // Every byte read was read before it was sent, so the count is complete here.
        if (reply.status != 206 || reply.contentRange != wantRange ||
            reply.body != ReadRange(source, c.first, length) || stats_->bytesRead != length ||
            stats_->largestRead > kPiece) {
            return "range " + range + ": status " + std::to_string(reply.status) +
                   ", Content-Range \"" + reply.contentRange + "\", " +
                   std::to_string(reply.body.size()) + " bytes, " +
                   std::to_string(stats_->bytesRead) + " bytes read, largest read " +
                   std::to_string(stats_->largestRead);
        }
    }
    return "";
}

RangeFileServer::~RangeFileServer() {
    Stop();
    if (stats_ != nullptr) {
        // The object was built by placement new in mapped memory, so it is destroyed by hand and
        // unmapped, not deleted.
        stats_->~RangeServerStats();
        ::munmap(stats_, sizeof(RangeServerStats));
    }
}

// Refuses to start while a server is running, but may be called again after Stop. Linux ties the
// child's death signal to the thread that forked it, so the calling thread must live as long as
// the server is needed.
bool RangeFileServer::Start(const std::string& filePath, const std::string& target, int threads,
                            std::uint64_t bytesPerSecond) {
    if (pid_ > 0) {
        return false;
    }
    const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    if (stats_ == nullptr) {
        // The mapping must exist before the fork and be shared; a private one would leave the
        // parent seeing only its own zeros. Later starts reuse it, with its counts, until
        // ResetStats.
        void* shared = ::mmap(nullptr, sizeof(RangeServerStats), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        stats_ = new (shared) RangeServerStats();
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    // Taken before the fork so the child can tell whether its parent died before the death signal
    // was armed; in that case the signal would never come.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        // The server must not outlive the measurement that started it. A session of its own
        // is a scheduling group of its own, as each engine has one: the server then takes
        // CPU share from neither side.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setsid();
        if (::getppid() != parent) {
            _exit(1);
        }
        Serve(fd, static_cast<std::uint64_t>(info.st_size), target, threads, bytesPerSecond, stats_,
              report[1]);
    }
    ::close(fd);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return false;
    }
    // Set before the wait so that Stop can end and reap a child that never reports a port.
    pid_ = pid;
    target_ = target;
    int port = 0;
    // Since the parent has closed its write end, a child that dies early also wakes the poll; the
    // read then returns 0 bytes and the port stays 0.
    pollfd ready{report[0], POLLIN, 0};
    if (::poll(&ready, 1, 10000) == 1 &&
        ::read(report[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port)) {
        port_ = port;
    }
    ::close(report[0]);
    if (port_ <= 0) {
        Stop();
        return false;
    }
    return true;
}

// Polls so that the wait can be bounded; after the deadline it kills the child and reaps it.
// Clearing the id and port makes a second call harmless and allows a new Start.
void RangeFileServer::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // 0 means the child is still running; a negative result means there is nothing left to
        // wait for.
        const pid_t ended = ::waitpid(pid_, nullptr, WNOHANG);
        if (ended == pid_ || ended < 0) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    port_ = 0;
}

std::string RangeFileServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + target_;
}

// Each counter is cleared separately, so call this between transfers. Zeroing firstRequest lets
// the next request record its time again.
void RangeFileServer::ResetStats() {
    if (stats_ == nullptr) {
        return;
    }
    stats_->requests = 0;
    stats_->rangeRequests = 0;
    stats_->bytesRead = 0;
    stats_->largestRead = 0;
    stats_->connections = 0;
    stats_->firstRequest = 0;
}

// Works only while the server runs, so read it before Stop.
long RangeFileServer::PeakResidentKiB() const {
    if (pid_ <= 0) {
        return -1;
    }
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the 6 characters of the label; strtol passes over the blanks and stops at the
            // unit, so a value of "5120 kB" gives 5120.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace corvane::bench
