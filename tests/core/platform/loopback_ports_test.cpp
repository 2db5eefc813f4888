// Who listens where, read from the kernel's socket tables, against sockets this test opens.

#include "core/platform/loopback_ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/platform/process.h"

namespace corvane {
namespace {

// A socket of this process bound to address:port (port 0: any); -1 when it cannot be had.
int Bound(const std::string& address, int port, int type, bool listening) {
    const bool v6 = address.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        length = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        (listening && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    return storage.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// A process that is not this one and holds no socket.
class OtherProcess {
  public:
    OtherProcess() : pid_(StartProcess({"/bin/sleep", "30"})) {}
    ~OtherProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// A listener on each kind of address: whether it takes connections to 127.0.0.1, and so
// whose it is, seen from this process and from another.
TEST(LoopbackListenerOwner, ListenersThatTakeLoopbackConnections) {
    struct Case {
        const char* address;
        ListenerOwner forUs;
        ListenerOwner forOther;
    } cases[] = {
        {"127.0.0.1", ListenerOwner::Process, ListenerOwner::Other},
        {"0.0.0.0", ListenerOwner::Process, ListenerOwner::Other},
        {"127.0.0.2", ListenerOwner::Nobody, ListenerOwner::Nobody},
        {"::", ListenerOwner::Process, ListenerOwner::Other},
        {"::1", ListenerOwner::Nobody, ListenerOwner::Nobody},
    };
    OtherProcess other;
    ASSERT_GT(other.pid(), 0);
    for (const Case& c : cases) {
        const int fd = Bound(c.address, 0, SOCK_STREAM, true);
        if (fd < 0) {
            // A machine without IPv6 (or without 127.0.0.2) has nothing to show here.
            continue;
        }
        const int port = PortOf(fd);
        EXPECT_EQ(LoopbackListenerOwner(getpid(), port), c.forUs) << c.address;
        EXPECT_EQ(LoopbackListenerOwner(other.pid(), port), c.forOther) << c.address;
        EXPECT_EQ(LoopbackListenerOwner(0, port), c.forOther) << c.address;
        ::close(fd);
        EXPECT_EQ(LoopbackListenerOwner(getpid(), port), ListenerOwner::Nobody) << c.address;
    }
}

TEST(LoopbackListenerOwner, OnlyListeningSocketsCount) {
    // Bound but not listening, and a connection left after its listener has closed.
    const int bound = Bound("127.0.0.1", 0, SOCK_STREAM, false);
    ASSERT_GE(bound, 0);
    EXPECT_EQ(LoopbackListenerOwner(getpid(), PortOf(bound)), ListenerOwner::Nobody);
    ::close(bound);

    const int listener = Bound("127.0.0.1", 0, SOCK_STREAM, true);
    ASSERT_GE(listener, 0);
    const int port = PortOf(listener);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(listener);
    EXPECT_EQ(LoopbackListenerOwner(getpid(), port), ListenerOwner::Nobody);
    ::close(accepted);
    ::close(client);
}

TEST(Ports, TakenAndFree) {
    const int listener = Bound("127.0.0.1", 0, SOCK_STREAM, true);
    ASSERT_GE(listener, 0);
    const int tcp = PortOf(listener);
    EXPECT_FALSE(PortFree(tcp, PortProtocol::Tcp));
    ::close(listener);
    EXPECT_TRUE(PortFree(tcp, PortProtocol::Tcp));

    const int datagrams = Bound("0.0.0.0", 0, SOCK_DGRAM, false);
    ASSERT_GE(datagrams, 0);
    const int udp = PortOf(datagrams);
    EXPECT_FALSE(PortFree(udp, PortProtocol::Udp));
    ::close(datagrams);
    EXPECT_TRUE(PortFree(udp, PortProtocol::Udp));

    for (PortProtocol protocol : {PortProtocol::Tcp, PortProtocol::Udp}) {
        const int picked = PickFreePort(protocol);
        EXPECT_GT(picked, 0);
        EXPECT_TRUE(PortFree(picked, protocol));
    }
    EXPECT_FALSE(PortFree(0, PortProtocol::Tcp));
    EXPECT_FALSE(PortFree(70000, PortProtocol::Udp));
}

}  // namespace
}  // namespace corvane
