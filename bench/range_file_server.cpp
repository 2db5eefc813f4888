#include "bench/range_file_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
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

void AtLeast(std::atomic<std::uint64_t>& value, std::uint64_t candidate) {
    std::uint64_t seen = value.load();
    while (seen < candidate && !value.compare_exchange_weak(seen, candidate)) {
    }
}

// The server process: never returns.
[[noreturn]] void Serve(int fd, std::uint64_t size, const std::string& target, int threads,
                        RangeServerStats* stats, int reportFd) {
    httplib::Server server;
    server.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<std::size_t>(threads));
    };
    std::mutex portsMutex;
    std::set<int> ports;  // client ports seen: one per connection
    server.Get(target, [&](const httplib::Request& request, httplib::Response& response) {
        stats->requests++;
        if (request.has_header("Range")) {
            stats->rangeRequests++;
        }
        {
            std::lock_guard lock(portsMutex);
            if (ports.insert(request.remote_port).second) {
                stats->connections++;
            }
        }
        // The library answers a single range with 206, Content-Range and the range's length,
        // and asks the provider only for the bytes of that range.
        response.set_content_provider(
            size, "application/octet-stream",
            [fd, stats](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                thread_local std::vector<char> buffer(kPiece);
                const std::size_t want = std::min(length, kPiece);
                const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
                if (got <= 0) {
                    return false;
                }
                AtLeast(stats->largestRead, static_cast<std::uint64_t>(got));
                if (!sink.write(buffer.data(), static_cast<std::size_t>(got))) {
                    return false;
                }
                stats->bytesSent += static_cast<std::uint64_t>(got);
                return true;
            });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (::write(reportFd, &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port <= 0) {
        _exit(1);
    }
    ::close(reportFd);
    server.listen_after_bind();
    _exit(0);
}

}  // namespace

RangeFileServer::~RangeFileServer() {
    Stop();
    if (stats_ != nullptr) {
        stats_->~RangeServerStats();
        ::munmap(stats_, sizeof(RangeServerStats));
    }
}

bool RangeFileServer::Start(const std::string& filePath, const std::string& target, int threads) {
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
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        // The server must not outlive the measurement that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            _exit(1);
        }
        Serve(fd, static_cast<std::uint64_t>(info.st_size), target, threads, stats_, report[1]);
    }
    ::close(fd);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return false;
    }
    pid_ = pid;
    target_ = target;
    int port = 0;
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

void RangeFileServer::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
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

void RangeFileServer::ResetStats() {
    if (stats_ == nullptr) {
        return;
    }
    stats_->requests = 0;
    stats_->rangeRequests = 0;
    stats_->bytesSent = 0;
    stats_->largestRead = 0;
    stats_->connections = 0;
}

long RangeFileServer::PeakResidentKiB() const {
    if (pid_ <= 0) {
        return -1;
    }
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace corvane::bench
