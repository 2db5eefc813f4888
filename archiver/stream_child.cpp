#include "archiver/stream_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace corvane::archiver {

namespace {

using Clock = std::chrono::steady_clock;

// Messages are a type byte, a 32-bit length and that many bytes; the parent's DATA answer is
// an int64 count followed by the bytes themselves.
enum MessageType : unsigned char { kRead = 1, kProgress = 2, kDone = 3 };

constexpr std::size_t kHeaderSize = 5;
// Error texts and names are short; anything longer is a damaged stream.
constexpr std::uint32_t kMessageLimit = 1 << 20;
// The child reads the package in blocks of 1 MiB; a larger request is refused.
constexpr std::uint64_t kReadLimit = 16 << 20;
// How often the parent looks at the session's stop request and the child's silence.
constexpr int kSliceMs = 100;
// A child that sent its outcome ends at once; one that does not is killed after this.
constexpr int kExitWaitMs = 5000;

class Writer {
  public:
    explicit Writer(MessageType type) : bytes_(kHeaderSize, '\0') { bytes_[0] = char(type); }
    void Number(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            bytes_.push_back(static_cast<char>(value >> (8 * i)));
        }
    }
    void Text(const std::string& text) {
        Number(text.size());
        bytes_ += text;
    }
    const std::string& Finish() {
        const auto length = static_cast<std::uint32_t>(bytes_.size() - kHeaderSize);
        for (int i = 0; i < 4; ++i) {
            bytes_[1 + i] = static_cast<char>(length >> (8 * i));
        }
        return bytes_;
    }

  private:
    std::string bytes_;
};

class Reader {
  public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    std::uint64_t Number() {
        if (bytes_.size() - at_ < 8) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value |= std::uint64_t(static_cast<unsigned char>(bytes_[at_++])) << (8 * i);
        }
        return value;
    }
    std::string Text() {
        const std::uint64_t size = Number();
        if (!ok_ || size > bytes_.size() - at_) {
            ok_ = false;
            return {};
        }
        std::string text = bytes_.substr(at_, size);
        at_ += size;
        return text;
    }
    // Every field so far was there.
    bool good() const { return ok_; }
    // Every field was there and nothing more.
    bool ok() const { return ok_ && at_ == bytes_.size(); }

  private:
    const std::string& bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// Waits until `fd` is ready for `events` or the deadline passes; without a limit (negative
// `limitMs`) it answers ready at once and the call that follows blocks. 1 ready, 0 not ready
// in time or failed (errno says which), -1 interrupted: ask again.
int WaitReady(int fd, short events, Clock::time_point deadline, int limitMs) {
    if (limitMs < 0) {
        return 1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd pfd{fd, events, 0};
    const int ready = left.count() > 0 ? poll(&pfd, 1, int(left.count())) : 0;
    if (ready < 0 && errno == EINTR) {
        return -1;
    }
    if (ready == 0) {
        errno = ETIMEDOUT;
    }
    return ready > 0 ? 1 : 0;
}

// Writes everything; a closed peer answers an error, never SIGPIPE. When `limitMs` is not
// negative, false once that much time passed without the peer taking it all (a stopped child
// must not hold the parent in a full socket).
bool SendAll(int fd, const void* data, std::size_t size, int limitMs) {
    const char* p = static_cast<const char*>(data);
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    while (size > 0) {
        const int ready = WaitReady(fd, POLLOUT, deadline, limitMs);
        if (ready < 0) {
            continue;
        }
        if (ready == 0) {
            return false;
        }
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | (limitMs >= 0 ? MSG_DONTWAIT : 0));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes; false on end, error or, when `limitMs` is not negative, once
// that much time passed without them.
bool ReceiveAll(int fd, void* data, std::size_t size, int limitMs) {
    char* p = static_cast<char*>(data);
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    while (size > 0) {
        const int ready = WaitReady(fd, POLLIN, deadline, limitMs);
        if (ready < 0) {
            continue;
        }
        if (ready == 0) {
            return false;
        }
        const ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// --- The child's side ---

struct ChildChannel {
    int fd;
};

std::int64_t ChildRead(void* context, std::uint64_t offset, void* buffer, std::uint64_t size,
                       int header) {
    const int fd = static_cast<ChildChannel*>(context)->fd;
    Writer w(kRead);
    w.Number(offset);
    w.Number(size);
    w.Number(header != 0);
    const std::string& message = w.Finish();
    std::int64_t got = -1;
    // The parent may wait long for the download: no limit here. Should it die, the socket
    // closes and the read fails.
    if (!SendAll(fd, message.data(), message.size(), -1) || !ReceiveAll(fd, &got, sizeof got, -1) ||
        got < 0 || static_cast<std::uint64_t>(got) > size ||
        !ReceiveAll(fd, buffer, static_cast<std::size_t>(got), -1)) {
        return -1;
    }
    return got;
}

void SendProgress(int fd, const StreamProgress& p) {
    Writer w(kProgress);
    w.Text(p.name);
    w.Text(p.written);
    for (const std::uint64_t n : {p.fileSize, p.fileWritten, p.done, p.total, p.files, p.bytes,
                                  std::uint64_t(p.fileSerial)}) {
        w.Number(n);
    }
    const std::string& message = w.Finish();
    // A parent that is gone shows at the next read.
    SendAll(fd, message.data(), message.size(), -1);
}

bool SendDone(int fd, const ExtractionOutcome& outcome) {
    Writer w(kDone);
    w.Number(outcome.cancelled);
    w.Number(outcome.files);
    w.Number(outcome.bytes);
    w.Number(outcome.errors.size());
    for (const std::string& error : outcome.errors) {
        w.Text(error.substr(0, 4096));
    }
    const std::string& message = w.Finish();
    return SendAll(fd, message.data(), message.size(), -1);
}

[[noreturn]] void RunChild(int fd, pid_t parent, const StreamPackage& package,
                           const std::string& staging, const StreamExtractor& extract) {
    // Killed with the thread that forked it, so an ended program leaves no decoder behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(1);
    }
    // The parent's other descriptors (its engine's pipes, listening sockets) must not stay
    // open for as long as the decoding runs.
    if (fd > 3) {
        close_range(3, static_cast<unsigned>(fd) - 1, 0);
    }
    close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
    int code = 1;
    try {
        ChildChannel channel{fd};
        StreamSession session(staging);
        session.MirrorProgressTo([fd](const StreamProgress& p) { SendProgress(fd, p); });
        ExtractionOutcome outcome;
        extract({package.size, &ChildRead, &channel}, session, outcome);
        code = SendDone(fd, outcome) ? 0 : 1;
    } catch (...) {
        ExtractionOutcome failed;
        failed.errors.push_back("internal failure");
        SendDone(fd, failed);
    }
    // Never exit(): the parent's atexit handlers and destructors are not the child's to run.
    _exit(code);
}

// --- The parent's side ---

class ChildWatch {
  public:
    ChildWatch(int fd, const StreamPackage& package, StreamSession& session)
        : fd_(fd), package_(package), session_(session) {}

    // Serves the child until it sends its outcome or fails; the failure's text, or empty.
    std::string Serve(ExtractionOutcome& outcome) {
        auto lastHeard = Clock::now();
        for (;;) {
            if (session_.stopRequested()) {
                return "the extraction was stopped";
            }
            pollfd pfd{fd_, POLLIN, 0};
            const int ready = poll(&pfd, 1, kSliceMs);
            if (ready < 0 && errno != EINTR) {
                return "the decoder's channel failed";
            }
            if (ready <= 0) {
                if (Clock::now() - lastHeard >= kChildSilenceLimit) {
                    return "the decoder stopped answering";
                }
                continue;
            }
            unsigned char header[kHeaderSize];
            if (!ReceiveAll(fd_, header, sizeof header, kSliceMs * 10)) {
                return "the decoder ended unexpectedly";
            }
            std::uint32_t length = 0;
            for (int i = 0; i < 4; ++i) {
                length |= std::uint32_t(header[1 + i]) << (8 * i);
            }
            std::string body(length <= kMessageLimit ? length : 0, '\0');
            if (length > kMessageLimit || !ReceiveAll(fd_, body.data(), length, kSliceMs * 10)) {
                return "the decoder ended unexpectedly";
            }
            Reader r(body);
            if (header[0] == kDone) {
                return TakeOutcome(r, outcome);
            }
            if (header[0] == kRead) {
                if (std::string failure = ServeRead(r); !failure.empty()) {
                    return failure;
                }
            } else if (header[0] != kProgress || !Mirror(r)) {
                return "the decoder sent a damaged message";
            }
            // Time spent in the program's read routine is the download's, not the child's.
            lastHeard = Clock::now();
        }
    }

  private:
    // Answers one READ; the failure's text, or empty.
    std::string ServeRead(Reader& r) {
        const std::uint64_t offset = r.Number();
        const std::uint64_t size = r.Number();
        const bool header = r.Number() != 0;
        if (!r.ok() || size > kReadLimit) {
            return "the decoder sent a damaged message";
        }
        // As in this process: a stop asked for ends the extraction at its next read.
        if (session_.stopRequested()) {
            return "the extraction was stopped";
        }
        buffer_.resize(static_cast<std::size_t>(size));
        std::int64_t got = package_.read(package_.context, offset, buffer_.data(), size, header);
        if (got > static_cast<std::int64_t>(size)) {
            got = -1;
        }
        const int limitMs = int(std::chrono::milliseconds(kChildSilenceLimit).count());
        if (!SendAll(fd_, &got, sizeof got, limitMs) ||
            (got > 0 && !SendAll(fd_, buffer_.data(), static_cast<std::size_t>(got), limitMs))) {
            // A child that died while the read waited closed the socket; one that is alive
            // but takes nothing has stopped answering.
            return errno == EPIPE || errno == ECONNRESET ? "the decoder ended unexpectedly"
                                                         : "the decoder stopped answering";
        }
        return {};
    }

    bool Mirror(Reader& r) {
        StreamProgress p;
        p.name = r.Text();
        p.written = r.Text();
        for (std::uint64_t* n :
             {&p.fileSize, &p.fileWritten, &p.done, &p.total, &p.files, &p.bytes}) {
            *n = r.Number();
        }
        p.fileSerial = static_cast<unsigned>(r.Number());
        if (!r.ok()) {
            return false;
        }
        session_.SetProgress(p);
        return true;
    }

    static std::string TakeOutcome(Reader& r, ExtractionOutcome& outcome) {
        ExtractionOutcome got;
        got.cancelled = r.Number() != 0;
        got.files = r.Number();
        got.bytes = r.Number();
        const std::uint64_t count = r.Number();
        for (std::uint64_t i = 0; i < count && i < 1000 && r.good(); ++i) {
            got.errors.push_back(r.Text());
        }
        if (!r.ok()) {
            return "the decoder sent a damaged message";
        }
        outcome.cancelled = got.cancelled;
        outcome.files += got.files;
        outcome.bytes += got.bytes;
        outcome.errors.insert(outcome.errors.end(), got.errors.begin(), got.errors.end());
        return {};
    }

    const int fd_;
    const StreamPackage& package_;
    StreamSession& session_;
    std::vector<char> buffer_;
};

// Collects the child; kills it first when `kill` or when it does not end by itself soon.
int Reap(pid_t pid, bool kill) {
    if (kill) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    for (int waited = 0; !kill; waited += 10) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            return status;
        }
        if (waited >= kExitWaitMs) {
            ::kill(pid, SIGKILL);
            break;
        }
        usleep(10000);
    }
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, 0) == pid || errno != EINTR) {
            break;
        }
    }
    return status;
}

}  // namespace

bool ExtractInChild(const StreamPackage& package, StreamSession& session,
                    ExtractionOutcome& outcome, const StreamExtractor& extract) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (pid == 0) {
        close(ends[0]);
        RunChild(ends[1], parent, package, session.stagingDir(), extract);
    }
    close(ends[1]);
    ChildWatch watch(ends[0], package, session);
    std::string failure;
    try {
        failure = watch.Serve(outcome);
    } catch (...) {
        failure = "internal failure";
    }
    close(ends[0]);
    const int status = Reap(pid, !failure.empty());
    if (failure == "the decoder ended unexpectedly" && WIFSIGNALED(status)) {
        failure += " (signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    if (!failure.empty()) {
        outcome.errors.push_back(failure);
    }
    return true;
}

}  // namespace corvane::archiver
