/*
 * Occupies ports with servers and sockets that are not the real engine. The TCP server either
 * gives canned JSON-RPC answers or stays silent, depending on the handler installed.
 * SocketStranger works at a lower level: it binds a non-blocking socket, and whatever arrives
 * waits in the kernel until Received drains and counts it.
 */
#include "tests/support/stranger.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace corvane::test {

// Looks for a method name anywhere in the request body, and the first match wins. The chosen JSON
// fragment is then placed in a fixed envelope whose id is 1 whatever the request carried. The
// addUri and tellStatus answers share one GID, so a caller that adds a download and then asks
// about it sees the same task finished.
ScriptedReply EngineImpostorReply(const RecordedRequest& request) {
    std::string result;
    if (request.body.find("aria2.getVersion") != std::string::npos) {
        result = R"({"version":"1.36.0","enabledFeatures":[]})";
    } else if (request.body.find("aria2.addUri") != std::string::npos) {
        result = R"("2089b05ecca3d829")";
    } else if (request.body.find("aria2.tellStatus") != std::string::npos) {
        result = R"({"gid":"2089b05ecca3d829","status":"complete","totalLength":"1048576",)"
                 R"("completedLength":"1048576","downloadSpeed":"0","connections":"0"})";
    } else {
        result = R"("OK")";
    }
    return ScriptedReply{.body = R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}"};
}

std::unique_ptr<RecordingServer> TcpStranger(int port, bool answersLikeEngine) {
    std::unique_ptr<RecordingServer> server;
    try {
        server = std::make_unique<RecordingServer>(port);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
    if (answersLikeEngine) {
        server->SetHandler(EngineImpostorReply);
    } else {
        server->SetHandler([](const RecordedRequest&) { return ScriptedReply{.silent = true}; });
    }
    return server;
}

SocketStranger::SocketStranger(Kind kind, int port) : kind_(kind) {
    const bool udp = kind == Kind::Udp;
    // SOCK_NONBLOCK is what lets Received stop once nothing is waiting; a blocking socket would
    // hang there.
    fd_ = ::socket(udp ? AF_INET : AF_INET6,
                   (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        return;
    }
    bool bound = false;
    if (udp) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
        // This has to be set before bind, since Linux refuses to change it on a bound socket.
        const int yes = 1;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd_, 8) == 0;
    }
    // With port 0 the kernel picks the port, so the real number must be read back from the socket.
    sockaddr_storage name{};
    socklen_t length = sizeof name;
    if (!bound || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&name), &length) != 0) {
        ::close(fd_);
        // The -1 makes Ok() false and keeps the destructor from closing the descriptor a second
        // time.
        fd_ = -1;
        return;
    }
    port_ = udp ? ntohs(reinterpret_cast<sockaddr_in*>(&name)->sin_port)
                : ntohs(reinterpret_cast<sockaddr_in6*>(&name)->sin6_port);
}

SocketStranger::~SocketStranger() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Empties the queue and adds to a running total, so a second call with no new traffic returns the
// same number.
std::size_t SocketStranger::Received() {
    if (fd_ < 0) {
        return 0;
    }
    for (;;) {
        if (kind_ == Kind::Udp) {
            char buffer[2048];
            // An empty datagram returns 0 and is counted; one longer than the buffer is truncated
            // but still counts once.
            if (::recv(fd_, buffer, sizeof buffer, 0) < 0) {
                break;
            }
        } else {
            // The kernel completes handshakes for a listening socket by itself, so a client may
            // have connected before this call.
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                break;
            }
            ::close(connection);
        }
        ++received_;
    }
    return received_;
}

}  // namespace corvane::test
