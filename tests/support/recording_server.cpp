/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, over plain
 * sockets or OpenSSL. On a connection, Channel reads a request into a buffer that carries over to
 * the next, Choose picks the scripted route, the handler or a 404, the request is recorded, and
 * ComposeReply's bytes are written after any delay. One mutex guards the routes, handler, recorded
 * requests, open descriptors and worker list, while stopping_ ends the loops. Shutdown has a fixed
 * order: stop accepting, shut the open sockets down, then join the workers without holding the
 * mutex.
 */
#include "tests/support/recording_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace corvane::test {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// Bounds that keep a misbehaving client from holding a worker for ever.
constexpr std::size_t kMaxHeadBytes = 1 << 20;
constexpr std::size_t kMaxBodyBytes = 64 << 20;
constexpr int kMaxRequestsPerConnection = 1000;
// Applies to each blocking read or write, so a kept-alive connection on which the client sends
// nothing for this long is closed.
constexpr auto kSocketTimeout = std::chrono::seconds(30);
constexpr auto kLongestSilence = std::chrono::minutes(10);

// Folds only A to Z, so the result does not depend on the locale. Equal sizes are checked first
// because one index walks both views.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t k = 0; k < a.size(); ++k) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[k]) != lower(b[k])) {
            return false;
        }
    }
    return true;
}

// A line without a colon comes back whole, which is why Header and HeaderCount look for the colon
// before they compare.
std::string_view HeaderName(std::string_view line) {
    return line.substr(0, line.find(':'));
}

std::string Gzip(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format, as "Content-Encoding: gzip" requires.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives the worst-case size, so the single Z_FINISH call below can take all the
    // input without a loop.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Freed before the result is looked at, so the throw below does not leak zlib's state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

// A number written in `base`, or nullopt for anything else.
std::optional<std::size_t> ParseNumber(const std::string& text, int base) {
    try {
        std::size_t used = 0;
        const std::size_t value = std::stoull(text, &used, base);
        return used > 0 ? std::optional(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// The body is compressed before the head is written, because Content-Length must count the bytes
// sent. Status 200 with body "ok" gives "HTTP/1.1 200 OK", "Content-Length: 2", an empty line and
// "ok"; for a HEAD request the same length is announced but the body is left out.
std::string ComposeReply(const ScriptedReply& reply, bool head) {
    const std::string body = reply.gzip ? Gzip(reply.body) : reply.body;
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
    bool hasLength = false;
    for (const std::string& line : reply.headerLines) {
        out += line + "\r\n";
        hasLength = hasLength || EqualsIgnoringCase(HeaderName(line), "Content-Length");
    }
    if (reply.gzip) {
        out += "Content-Encoding: gzip\r\n";
    }
    if (!hasLength) {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "\r\n";
    if (!head) {
        out += body;
    }
    return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    for (const std::string& line : headerLines) {
        if (line.find(':') != std::string::npos && EqualsIgnoringCase(HeaderName(line), name)) {
            // The matched name has the length of `name`, so one more skips the colon: "Host:  a"
            // leaves "  a", then "a". For a value of spaces alone the search gives npos, and the
            // min turns that into an empty value.
            std::string_view value = std::string_view(line).substr(name.size() + 1);
            value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
            return std::string(value);
        }
    }
    return std::nullopt;
}

std::size_t RecordedRequest::HeaderCount(std::string_view name) const {
    std::size_t count = 0;
    for (const std::string& line : headerLines) {
        if (line.find(':') != std::string::npos && EqualsIgnoringCase(HeaderName(line), name)) {
            ++count;
        }
    }
    return count;
}

// The header only declares this type. Its definition must stay above the constructors and
// destructor, where unique_ptr needs the complete type to delete it.
struct RecordingServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

// One accepted connection, plain or TLS, with blocking reads and writes bounded by the
// socket's time-outs.
class RecordingServer::Channel {
  public:
    // Takes ownership of `ssl` but not of `fd`, which Serve closes after the channel is gone. A
    // null `ssl` means plain HTTP.
    Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Channel() { SSL_free(ssl_); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Appends what arrives next to `pending`; false at the end of the stream or on error.
    bool ReadMore(std::string& pending) {
        char chunk[16384];
        // A time-out also gives a result of zero or less here, so to the callers a silent client
        // looks the same as one that has left.
        const long got = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk)
                                         : static_cast<long>(recv(fd_, chunk, sizeof chunk, 0));
        if (got <= 0) {
            return false;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    // A plain send may take only part of the data, so the loop drops what went out and goes on.
    // MSG_NOSIGNAL covers plain sockets only; TLS writes rely on Serve having blocked SIGPIPE.
    bool Write(std::string_view data) {
        while (!data.empty()) {
            const long sent =
                ssl_ != nullptr
                    ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                    : static_cast<long>(send(fd_, data.data(), data.size(), MSG_NOSIGNAL));
            if (sent <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Makes sure `pending` holds at least `size` bytes.
    bool ReadAtLeast(std::string& pending, std::size_t size) {
        // A read may bring more than was asked for. The surplus stays in `pending` as the start of
        // the next chunk or request, so callers erase exactly what they use.
        while (pending.size() < size) {
            if (!ReadMore(pending)) {
                return false;
            }
        }
        return true;
    }

    // Reads up to and including the next CR LF into `line` (without it).
    bool ReadLine(std::string& pending, std::string& raw, std::string& line) {
        std::size_t end;
        while ((end = pending.find(kLineEnd)) == std::string::npos) {
            if (pending.size() > kMaxHeadBytes || !ReadMore(pending)) {
                return false;
            }
        }
        line = pending.substr(0, end);
        // The line end goes into `raw` but not into `line`, so the recorded request keeps its
        // framing byte for byte.
        raw += pending.substr(0, end + kLineEnd.size());
        pending.erase(0, end + kLineEnd.size());
        return true;
    }

    // Reads one request from the stream; `pending` keeps what follows it.
    bool ReadRequest(std::string& pending, RecordedRequest& request) {
        std::size_t headEnd;
        while ((headEnd = pending.find(kHeadEnd)) == std::string::npos) {
            if (pending.size() > kMaxHeadBytes || !ReadMore(pending)) {
                return false;
            }
        }
        const std::string head = pending.substr(0, headEnd);
        request.raw = pending.substr(0, headEnd + kHeadEnd.size());
        pending.erase(0, headEnd + kHeadEnd.size());

        std::size_t start = 0;
        // `head` lacks its final CR LF, so the last line ends at head.size() and the next start
        // falls beyond it. For "GET /a HTTP/1.1", CR LF, "Host: x" (24 bytes) the lines are [0,
        // 15) and [17, 24), then start is 26 and the loop ends.
        for (bool first = true; start <= head.size(); first = false) {
            std::size_t end = head.find(kLineEnd, start);
            if (end == std::string::npos) {
                end = head.size();
            }
            std::string line = head.substr(start, end - start);
            if (first) {
                request.requestLine = std::move(line);
            } else {
                request.headerLines.push_back(std::move(line));
            }
            start = end + kLineEnd.size();
        }
        const std::size_t space = request.requestLine.find(' ');
        request.method = request.requestLine.substr(0, space);
        if (space != std::string::npos) {
            const std::size_t next = request.requestLine.find(' ', space + 1);
            // In "POST /jsonrpc?tm=9 HTTP/1.1" the spaces are at 4 and 18, so 13 characters are
            // taken from 5. Without a second space the count is huge and substr stops at the end
            // of the line.
            request.target = request.requestLine.substr(space + 1, next - space - 1);
        }
        const std::size_t question = request.target.find('?');
        request.path = request.target.substr(0, question);
        request.query = question == std::string::npos ? "" : request.target.substr(question + 1);

        const std::optional<std::string> length = request.Header("Content-Length");
        const std::optional<std::string> encoding = request.Header("Transfer-Encoding");
        const bool chunked = encoding.has_value() && EqualsIgnoringCase(*encoding, "chunked");
        const bool hasBody = chunked || (length.has_value() && *length != "0");
        const std::optional<std::string> expect = request.Header("Expect");
        // A client that sent this header may hold its body back until the interim reply comes, so
        // the reply must go out before the body reads below. A length of "0" needs none.
        if (hasBody && expect.has_value() && EqualsIgnoringCase(*expect, "100-continue")) {
            if (!Write("HTTP/1.1 100 Continue\r\n\r\n")) {
                return false;
            }
        }
        // Chunked framing takes precedence when a Content-Length is present as well, as HTTP/1.1
        // prescribes.
        if (chunked) {
            return ReadChunkedBody(pending, request);
        }
        if (length.has_value()) {
            const std::optional<std::size_t> parsed = ParseNumber(*length, 10);
            // The limit is tested before ReadAtLeast, so an oversized body is refused without
            // being read into memory.
            if (!parsed.has_value() || *parsed > kMaxBodyBytes || !ReadAtLeast(pending, *parsed)) {
                return false;
            }
            const std::size_t size = *parsed;
            request.body = pending.substr(0, size);
            request.raw += request.body;
            pending.erase(0, size);
        }
        return true;
    }

  private:
    // Each round reads a size line, then that many bytes and their CR LF, until a size of zero.
    // `raw` keeps the framing while `body` gets the data alone. The total is tested between
    // chunks, so a body that has passed the limit ends in false.
    bool ReadChunkedBody(std::string& pending, RecordedRequest& request) {
        std::string line;
        while (request.body.size() <= kMaxBodyBytes) {
            if (!ReadLine(pending, request.raw, line)) {
                return false;
            }
            // The size is hexadecimal and parsing stops at the first other character, so a chunk
            // extension is ignored: "1a;x=1" means 26 bytes.
            const std::optional<std::size_t> parsed = ParseNumber(line, 16);
            // Capping the size here also keeps the sum with the line end below from overflowing.
            if (!parsed.has_value() || *parsed > kMaxBodyBytes) {
                return false;
            }
            const std::size_t size = *parsed;
            if (size == 0) {
                // Trailer lines up to the empty one.
                do {
                    if (!ReadLine(pending, request.raw, line)) {
                        return false;
                    }
                } while (!line.empty());
                return true;
            }
            if (!ReadAtLeast(pending, size + kLineEnd.size())) {
                return false;
            }
            request.body += pending.substr(0, size);
            request.raw += pending.substr(0, size + kLineEnd.size());
            pending.erase(0, size + kLineEnd.size());
        }
        return false;
    }

    int fd_;
    SSL* ssl_;
};

RecordingServer::RecordingServer() {
    Start();
}

RecordingServer::RecordingServer(int port) {
    Start(port);
}

// Start comes last, so a certificate that fails to load throws before any socket or thread exists,
// and tls_ frees the context on the way out.
RecordingServer::RecordingServer(const TlsIdentity& identity) : tls_(std::make_unique<Tls>()) {
    tls_->context = SSL_CTX_new(TLS_server_method());
    BIO* certificateBio = BIO_new_mem_buf(identity.certificatePem.data(),
                                          static_cast<int>(identity.certificatePem.size()));
    BIO* keyBio = BIO_new_mem_buf(identity.privateKeyPem.data(),
                                  static_cast<int>(identity.privateKeyPem.size()));
    X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // The null checks come first, so the context calls run only with valid objects. The context
    // takes its own references, so the certificate and key can be freed whether or not this
    // succeeded.
    const bool loaded = tls_->context != nullptr && certificate != nullptr && key != nullptr &&
                        SSL_CTX_use_certificate(tls_->context, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(tls_->context, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    if (!loaded) {
        throw std::runtime_error("the test server's certificate or key does not load");
    }
    Start();
}

RecordingServer::~RecordingServer() {
    stopping_ = true;
    // Shutting the sockets down wakes every blocked accept, read and poll at once.
    shutdown(listenFd_, SHUT_RDWR);
    // Joined before the worker list is taken, since only this thread adds workers: afterwards none
    // can be missed.
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        for (int fd : openFds_) {
            shutdown(fd, SHUT_RDWR);
        }
        // The threads are moved out and joined without the lock, because each worker needs the
        // mutex to finish; joining under it would deadlock.
        workers.swap(workers_);
    }
    changed_.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Closed only after the accept thread has ended, so accept4 cannot run on a descriptor number
    // that has been given to something else.
    close(listenFd_);
}

// Port 0 lets the system choose, and getsockname then tells which port it was. The socket is
// listening before the thread starts, so a client can connect as soon as the constructor returns.
void RecordingServer::Start(int port) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t size = sizeof address;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        close(listenFd_);
        throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

std::string RecordingServer::Origin() const {
    return std::string(tls_ != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_);
}

std::string RecordingServer::Url(std::string_view target) const {
    return Origin() + std::string(target);
}

void RecordingServer::Reply(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    // A later reply for the same path replaces the earlier one, also while the server runs; a
    // request already being answered keeps its own copy.
    routes_[path] = std::move(reply);
}

void RecordingServer::SetHandler(ReplyHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> RecordingServer::Requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a test can examine it while workers go on recording.
    return requests_;
}

bool RecordingServer::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Requests that arrived before the call count too, so waiting after the client has already
    // finished does not hang.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void RecordingServer::AcceptLoop() {
    while (!stopping_) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These two concern a single call or connection, so accepting goes on. Other errors
            // end the loop, among them the one accept4 gives once the destructor has shut the
            // socket down.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        const int connection = ++connections_;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            close(fd);
            return;
        }
        // The descriptor is registered under the same lock that covers the thread's start, so
        // Serve's erase cannot come before this insert. Finished threads stay in workers_ until
        // the destructor joins them.
        openFds_.insert(fd);
        workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
}

void RecordingServer::Serve(int fd, int connection) {
    // TLS writes go through write(), which raises SIGPIPE when the client has gone. Blocked
    // here, the signal stays with this thread and ends with it; the write just fails.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // Set before the TLS handshake, so a client that connects and says nothing cannot block
    // SSL_accept without end.
    timeval timeout{std::chrono::duration_cast<std::chrono::seconds>(kSocketTimeout).count(), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
        ssl = SSL_new(tls_->context);
        if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
            // The connection still counts in Connections(), but no request is recorded for it.
            ++failedHandshakes_;
            ERR_clear_error();
            SSL_free(ssl);
            ssl = nullptr;
            std::lock_guard lock(mutex_);
            openFds_.erase(fd);
            close(fd);
            return;
        }
    }
    {
        Channel channel(fd, ssl);
        // Lives as long as the connection, so bytes of a following request that came with this one
        // are not lost.
        std::string pending;
        for (int served = 0; served < kMaxRequestsPerConnection && !stopping_; ++served) {
            RecordedRequest request;
            request.connection = connection;
            if (!channel.ReadRequest(pending, request)) {
                break;
            }
            // The reply, the method test and the Connection header are all taken before the
            // request is moved into the list. A handler therefore does not find its own request in
            // Requests() yet.
            const ScriptedReply reply = Choose(request);
            const bool head = request.method == "HEAD";
            const std::optional<std::string> connectionHeader = request.Header("Connection");
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
            }
            // Comes before the silence or delay, so WaitForRequests wakes even for a request that
            // gets no answer.
            changed_.notify_all();
            if (reply.silent) {
                Hold(fd, kLongestSilence);
                break;
            }
            if (reply.delay.count() > 0) {
                Hold(fd, reply.delay);
            }
            // Hold returns early when the server stops, so the flag is tested again before
            // anything is written.
            if (stopping_ || !channel.Write(ComposeReply(reply, head))) {
                break;
            }
            if (connectionHeader.has_value() && EqualsIgnoringCase(*connectionHeader, "close")) {
                break;
            }
        }
        ERR_clear_error();
    }
    // The channel's block has ended, so the SSL object is freed while the descriptor is still
    // open. Erasing and closing under one lock keeps the destructor from shutting down a number
    // that was closed and reused.
    std::lock_guard lock(mutex_);
    openFds_.erase(fd);
    close(fd);
}

ScriptedReply RecordingServer::Choose(const RecordedRequest& request) const {
    ReplyHandler handler;
    {
        std::lock_guard lock(mutex_);
        const auto route = routes_.find(request.path);
        if (route != routes_.end()) {
            return route->second;
        }
        // Copied so that it runs without the lock and may itself call Reply or Requests.
        // Connections can run it at the same time, so state it shares needs its own protection,
        // and it must return, since the destructor waits for its thread.
        handler = handler_;
    }
    if (handler) {
        return handler(request);
    }
    return ScriptedReply{.status = 404, .body = "no reply scripted for " + request.path};
}

void RecordingServer::Hold(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stopping_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        // Only a hang-up is asked for, so further data from the client does not cut the wait
        // short.
        pollfd watched{fd, POLLRDHUP, 0};
        // Waiting in slices of at most 50 ms lets the loop look at stopping_ again soon: 120 ms
        // left become waits of about 50, 50 and 20.
        const int slice = static_cast<int>(std::min<long>(left.count(), 50));
        // A client that has gone needs no more waiting, whether for a delay or a silence.
        if (poll(&watched, 1, slice) > 0 &&
            (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            return;
        }
    }
}

}  // namespace corvane::test
