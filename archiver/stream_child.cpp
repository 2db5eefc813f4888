#include "archiver/stream_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "archiver/decoder_channel.h"
#include "core/process/spawn.h"

namespace corvane::archiver {

namespace {

using Clock = std::chrono::steady_clock;

// Error texts and names are short; anything longer is a damaged stream.
constexpr std::uint32_t kMessageLimit = 1 << 20;
// The child reads the package in blocks of 1 MiB; a larger request is refused.
constexpr std::uint64_t kReadLimit = 16 << 20;
// How often the parent looks at the session's stop request and the child's silence.
constexpr int kSliceMs = 100;
// A child that sent its outcome ends at once; one that does not is killed after this.
constexpr int kExitWaitMs = 5000;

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
            unsigned char type = 0;
            std::string body;
            if (!ReceiveMessage(fd_, type, body, kMessageLimit, kSliceMs * 10)) {
                return "the decoder ended unexpectedly";
            }
            MessageReader r(body);
            if (type == kDone) {
                return TakeOutcome(r, outcome);
            }
            if (type == kRead) {
                if (std::string failure = ServeRead(r); !failure.empty()) {
                    return failure;
                }
            } else if (type != kProgress || !Mirror(r)) {
                return "the decoder sent a damaged message";
            }
            // Time spent in the program's read routine is the download's, not the child's.
            lastHeard = Clock::now();
        }
    }

  private:
    // Answers one READ; the failure's text, or empty.
    std::string ServeRead(MessageReader& r) {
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

    bool Mirror(MessageReader& r) {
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

    static std::string TakeOutcome(MessageReader& r, ExtractionOutcome& outcome) {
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

std::string DecoderProgram() {
    if (const char* named = std::getenv("CORVANE_DECODER"); named != nullptr && *named != '\0') {
        return named;
    }
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(self, static_cast<std::size_t>(n)) + "-decoder";
}

bool ExtractInChild(const StreamPackage& package, StreamSession& session,
                    ExtractionOutcome& outcome, const DecoderTask& task) {
    const std::string program = DecoderProgram();
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
        return false;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    // A fresh program, started from its file: nothing of this process's threads, locks or
    // allocator comes along, as it would into a fork's copy. Its errors (a sanitizer's report)
    // reach our standard error.
    SpawnOptions options;
    options.error = ChildStream::Inherit;
    options.passDescriptor = ends[1];
    const SpawnedProcess child = SpawnProcess({program, std::to_string(getpid())}, options);
    close(ends[1]);
    if (child.pid < 0) {
        close(ends[0]);
        return false;
    }
    const std::string message = TaskMessage(task);
    ChildWatch watch(ends[0], package, session);
    std::string failure;
    try {
        const int limitMs = int(std::chrono::milliseconds(kChildSilenceLimit).count());
        failure = SendAll(ends[0], message.data(), message.size(), limitMs)
                      ? watch.Serve(outcome)
                      : "the decoder ended unexpectedly";
    } catch (...) {
        failure = "internal failure";
    }
    close(ends[0]);
    const int status = Reap(child.pid, !failure.empty());
    if (failure == "the decoder ended unexpectedly" && WIFSIGNALED(status)) {
        failure += " (signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    if (!failure.empty()) {
        outcome.errors.push_back(failure);
    }
    return true;
}

}  // namespace corvane::archiver
