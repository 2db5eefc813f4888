/*
 * Acts as an HTTP/1.1 server for one target, with faults that a test can steer. AcceptLoop gives
 * each connection a worker; Serve reads the requests and picks status and range, and SendBody
 * paces the bytes out in chunks. Between chunks SendBody looks at the expiry, stalled_, gone_ and
 * stopping_, so Stall, Vanish and the destructor take effect within a transfer. Return undoes both
 * faults and, after Vanish, listens on the same port again. mutex_ guards the payload, the lists,
 * the pacing and the fault settings; it must not be held when calling Vanish, which takes it.
 */
#include "tests/support/package_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace corvane::test {
namespace {

constexpr std::size_t kChunk = 16 * 1024;
constexpr auto kIdleLimit = std::chrono::seconds(30);
constexpr int kPollMs = 50;

bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Searches a lower-case copy, since header names ignore case, but cuts the value from head, where
// the offsets are the same. lowerName must be in lower case already. Empty when the header is
// absent.
std::string HeaderValue(const std::string& head, const std::string& lowerName) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = lower.find("\r\n" + lowerName + ":");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = head.find_first_not_of(' ', at + lowerName.size() + 3);
    return head.substr(from, head.find("\r\n", from) - from);
}

}  // namespace

PackageServer::PackageServer(std::string payload, std::string target, Options options)
    : payload_(std::make_shared<const std::string>(std::move(payload))),
      etag_(options.etag),
      target_(std::move(target)),
      options_(options) {
    // Comes before the thread starts, so that port_ is known and Url() works when the constructor
    // returns.
    Listen();
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

PackageServer::~PackageServer() {
    // Set before Vanish(), so that waiting workers leave. The accept thread is joined before
    // workers_ is taken, so no worker is missed.
    stopping_ = true;
    Vanish();
    acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

std::string PackageServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + target_;
}

void PackageServer::Listen() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // Lets Return() bind the same port again while closed connections still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // After the first Listen() port_ holds the bound port, so a later call asks for the same one
    // and Url() does not change.
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("the package server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    listenFd_ = fd;
}

void PackageServer::AcceptLoop() {
    while (!stopping_) {
        const int fd = listenFd_.load();
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, kPollMs) <= 0 || (wait.revents & POLLIN) == 0) {
            continue;
        }
        const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        connections_.insert(connection);
        workers_.emplace_back([this, connection] { Serve(connection); });
    }
}

void PackageServer::Vanish() {
    gone_ = true;
    // The exchange hands the descriptor to one caller, so a second Vanish() does not close it
    // again.
    const int fd = listenFd_.exchange(-1);
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
    std::lock_guard lock(mutex_);
    for (int connection : connections_) {
        // Only shut down here: the worker in Serve still owns the descriptor and closes it.
        shutdown(connection, SHUT_RDWR);
    }
}

void PackageServer::Stall() {
    // Connections stay open and headers still go out; SendBody waits before its next chunk until
    // Return() or Vanish().
    stalled_ = true;
}

void PackageServer::Return() {
    {
        std::lock_guard lock(mutex_);
        // Makes Pace() start a new clock. With the old one the time away would count as credit,
        // and the next bytes would go out in a burst.
        paced_ = 0;
    }
    if (listenFd_.load() < 0) {
        Listen();
    }
    gone_ = false;
    stalled_ = false;
}

void PackageServer::FaultAt(std::uint64_t bytes, Fault fault) {
    std::lock_guard lock(mutex_);
    // Compared with sent_, the total over all connections, not with the bytes of one response.
    faultAt_ = bytes;
    fault_ = fault;
}

void PackageServer::CheckFault() {
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        if (sent_.load() < faultAt_) {
            return;
        }
        // Each FaultAt() fires once: the highest value is a threshold that sent_ does not reach in
        // practice.
        faultAt_ = UINT64_MAX;
        fault = fault_;
    }
    if (fault == Fault::Vanish) {
        Vanish();
    } else {
        Stall();
    }
}

// Shares one budget among all connections by giving each chunk a due time on a common clock. At
// 1048576 bytes per second, the second chunk brings paced_ to 32768 and is due 31250 microseconds
// after paceStart_.
void PackageServer::Pace(std::uint64_t bytes) {
    if (options_.bytesPerSecond == 0) {
        return;
    }
    std::chrono::steady_clock::time_point due;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (paced_ == 0) {
            paceStart_ = now;
        }
        paced_ += bytes;
        due = paceStart_ + std::chrono::microseconds(paced_ * 1000000 / options_.bytesPerSecond);
    }
    std::this_thread::sleep_until(due);
}

std::string PackageServer::HandOutAddress() {
    std::lock_guard lock(mutex_);
    const std::string signature = "SIG" + std::to_string(signatures_.size() + 1) + "x" +
                                  std::to_string(port_ * 7919 + signatures_.size());
    signatures_[signature] = std::chrono::steady_clock::now() + options_.addressLife;
    return Url() + "?sign=" + signature;
}

int PackageServer::AddressesHandedOut() {
    std::lock_guard lock(mutex_);
    // Expired addresses stay in the map, so they are counted too.
    return static_cast<int>(signatures_.size());
}

std::optional<std::chrono::steady_clock::time_point> PackageServer::Expiry(
    const std::string& target) {
    const std::size_t at = target.find("?sign=");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const auto found = signatures_.find(target.substr(at + 6));
    // Unknown and expired signatures look alike to Serve, which answers 403 to both.
    if (found == signatures_.end() || found->second <= std::chrono::steady_clock::now()) {
        return std::nullopt;
    }
    return found->second;
}

bool PackageServer::SendBody(int fd, const std::string& payload, std::uint64_t from,
                             std::uint64_t to, std::chrono::steady_clock::time_point expiry) {
    ++sending_;
    struct Done {
        std::atomic<int>& sending;
        ~Done() { --sending; }
    } done{sending_};
    const auto begun = std::chrono::steady_clock::now();
    std::uint64_t sentHere = 0;
    while (from < to) {
        if (std::chrono::steady_clock::now() >= expiry) {
            return false;  // the address has expired: the drive cuts the connection
        }
        while (stalled_ && !gone_ && !stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs / 2));
        }
        if (gone_ || stopping_) {
            return false;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - from));
        Pace(n);
        // A second limit for this connection alone, on its own clock, besides the shared one in
        // Pace().
        if (options_.bytesPerSecondPerConnection > 0) {
            sentHere += n;
            std::this_thread::sleep_until(
                begun + std::chrono::microseconds(sentHere * 1000000 /
                                                  options_.bytesPerSecondPerConnection));
        }
        if (!SendAll(fd, payload.data() + from, n)) {
            return false;
        }
        from += n;
        sent_ += n;
        CheckFault();
    }
    return true;
}

void PackageServer::Serve(int fd) {
    std::string buffer;
    auto idleSince = std::chrono::steady_clock::now();
    bool open = true;
    while (open && !stopping_ && !gone_) {
        // Bytes behind a head stay in buffer, so a next request that has already arrived is served
        // without another recv.
        const std::size_t headEnd = buffer.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, kPollMs) <= 0) {
                open = std::chrono::steady_clock::now() - idleSince < kIdleLimit;
                continue;
            }
            char block[4096];
            const ssize_t n = recv(fd, block, sizeof block, 0);
            if (n <= 0) {
                break;
            }
            buffer.append(block, static_cast<std::size_t>(n));
            continue;
        }
        const std::string head = buffer.substr(0, headEnd + 2);
        buffer.erase(0, headEnd + 4);
        idleSince = std::chrono::steady_clock::now();
        const std::string requestLine = head.substr(0, head.find("\r\n"));
        const std::size_t pathFrom = requestLine.find(' ') + 1;
        const std::string target =
            requestLine.substr(pathFrom, requestLine.find(' ', pathFrom) - pathFrom);
        const std::string path = target.substr(0, target.find('?'));
        const bool headOnly = requestLine.rfind("HEAD ", 0) == 0;
        std::shared_ptr<const std::string> payload;
        std::string etag;
        {
            std::lock_guard lock(mutex_);
            // The shared pointer keeps these bytes alive when Replace() swaps payload_ during the
            // transfer.
            payload = payload_;
            etag = etag_;
            // etag was read first, so the request that ends the countdown still gets the old tag:
            // after ChangeEtagAfter(3, ...) three requests see the old one and the fourth the new
            // one. Zero means that no change is due. HEAD requests and those for other paths count
            // as well.
            if (etagChangeIn_ > 0 && --etagChangeIn_ == 0) {
                etag_ = nextEtag_;
            }
        }
        const std::uint64_t size = payload->size();
        if (path != target_) {
            const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            open = SendAll(fd, reply.data(), reply.size());
            continue;
        }
        while (held_ && !gone_ && !stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs / 2));
        }
        if (gone_ || stopping_) {
            break;
        }
        // Stays at the maximum when addresses have no limited life, so the expiry check in
        // SendBody does not fire.
        auto expiry = std::chrono::steady_clock::time_point::max();
        if (options_.addressLife.count() > 0) {
            const auto valid = Expiry(target);
            if (!valid) {
                ++refused_;
                const std::string reply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
                open = SendAll(fd, reply.data(), reply.size());
                continue;
            }
            expiry = *valid;
        }
        // Without a length, closing the connection marks the end of the body, hence the break. A
        // Range header plays no part here.
        if (options_.withoutLength) {
            const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
            if (SendAll(fd, reply.data(), reply.size()) && !headOnly) {
                SendBody(fd, *payload, 0, size, expiry);
            }
            break;
        }
        std::uint64_t from = 0;
        std::uint64_t to = size;
        std::string reply;
        const std::string range = HeaderValue(head, "range");
        unsigned long long first = 0, last = 0;
        // bytes=100-199 gives from 100 and to 200, so 100 bytes. bytes=100- yields just one
        // number, and to stays at size. A start at or past the end gets the whole payload with
        // status 200.
        if (!options_.rangesAsWhole && range.rfind("bytes=", 0) == 0 &&
            std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) >= 1 && first < size) {
            from = first;
            if (range.back() != '-') {
                to = std::min<std::uint64_t>(last + 1, size);
            }
            reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                    "-" + std::to_string(to - 1) + "/" + std::to_string(size) + "\r\n";
        } else {
            reply = "HTTP/1.1 200 OK\r\n";
        }
        // Only requests that want a body are recorded, with to exclusive.
        if (!headOnly) {
            std::lock_guard lock(mutex_);
            requestStarts_.push_back(from);
            requestRanges_.emplace_back(from, to);
        }
        if (!etag.empty()) {
            reply += "ETag: " + etag + "\r\n";
        }
        reply +=
            "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(to - from) + "\r\n\r\n";
        // A body cut short makes open false, which closes the connection before the promised
        // Content-Length is reached.
        open = SendAll(fd, reply.data(), reply.size()) &&
               (headOnly || SendBody(fd, *payload, from, to, expiry));
    }
    std::lock_guard lock(mutex_);
    // Unlisted before the close and under the lock, so that Vanish() cannot shut down a number
    // that the system has reused for another connection.
    connections_.erase(fd);
    close(fd);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> PackageServer::RequestRanges() {
    std::lock_guard lock(mutex_);
    return requestRanges_;
}

void PackageServer::Replace(std::string payload, std::string etag) {
    std::lock_guard lock(mutex_);
    payload_ = std::make_shared<const std::string>(std::move(payload));
    etag_ = std::move(etag);
    requestRanges_.clear();
    requestStarts_.clear();
}

void PackageServer::ChangeEtagAfter(std::size_t requests, std::string etag) {
    std::lock_guard lock(mutex_);
    etagChangeIn_ = requests;
    nextEtag_ = std::move(etag);
}

std::vector<std::uint64_t> PackageServer::RequestStarts() {
    std::lock_guard lock(mutex_);
    return requestStarts_;
}

}  // namespace corvane::test
