/*
 * Moves framed messages over a stream socket and packs or unpacks their fields. A MessageWriter's
 * finished bytes go out through SendAll; ReceiveMessage reads the header and then the body through
 * ReceiveAll, and a MessageReader takes the fields from that body in the order they were written.
 * Both transfer loops go through WaitReady, which measures against one fixed deadline, so partial
 * transfers and interruptions do not extend the limit.
 */
#include "archiver/decoder_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace corvane::archiver {
namespace {

using Clock = std::chrono::steady_clock;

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
    const int ready = left.count() > 0 ? poll(&pfd, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) {
        return -1;
    }
    if (ready == 0) {
        errno = ETIMEDOUT;
    }
    // Poll also counts an error or hang-up as ready; the send or recv that follows then reports
    // it.
    return ready > 0 ? 1 : 0;
}

}  // namespace

// Fills the four length bytes behind the type, lowest first: a body of 300 bytes gives 44, 1, 0,
// 0. The header itself is not counted. The result refers to the writer's own buffer, so the writer
// must outlive its use.
const std::string& MessageWriter::Finish() {
    const auto length = static_cast<std::uint32_t>(bytes_.size() - kHeaderSize);
    for (int i = 0; i < 4; ++i) {
        bytes_[1 + static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
    }
    return bytes_;
}

// A failure is remembered in ok_ and later successes do not clear it, so a caller can read a run
// of fields and check once at the end.
std::uint64_t MessageReader::Number() {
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

std::string MessageReader::Text() {
    const std::uint64_t size = Number();
    // Compared with what is left rather than by adding to at_, since a huge size could wrap the
    // sum around and pass.
    if (!ok_ || size > bytes_.size() - at_) {
        ok_ = false;
        return {};
    }
    std::string text = bytes_.substr(at_, size);
    at_ += size;
    return text;
}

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
        // With a limit the send must not block: poll promises room for some bytes, and a blocking
        // send of a large piece could wait past the deadline for the rest. EAGAIN then leads back
        // to the wait.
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

bool ReceiveMessage(int fd, unsigned char& type, std::string& body, std::uint32_t maxBytes,
                    int limitMs) {
    unsigned char header[kHeaderSize];
    if (!ReceiveAll(fd, header, sizeof header, limitMs)) {
        return false;
    }
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        length |= std::uint32_t(header[1 + i]) << (8 * i);
    }
    // Checked before the body is allocated, so the announced length cannot demand more memory than
    // the caller allows. The body stays unread in the socket, so no further message can be read
    // from it after this.
    if (length > maxBytes) {
        return false;
    }
    type = header[0];
    body.assign(length, '\0');
    return ReceiveAll(fd, body.data(), length, limitMs);
}

}  // namespace corvane::archiver
