// Who listens where, read from the kernel's socket tables (through its socket diagnostics, and
// through the text tables), against sockets this test opens.

#include "core/platform/loopback_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/process.h"

namespace corvane {
namespace {

// A socket of this process bound to address:port (port 0: any); -1 when it cannot be had. An
// IPv6 socket made `v6only` leaves the port's IPv4 addresses to others.
int Bound(const std::string& address, int port, int type, bool listening, bool v6only = false) {
    const bool v6 = address.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (v6 && v6only) {
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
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

// A process that is not this one and holds a listener of its own on address:port: a copy of
// this process, which keeps the socket after this one has closed its descriptor.
class ForeignListener {
  public:
    ForeignListener(const std::string& address, int port) {
        const int fd = Bound(address, port, SOCK_STREAM, true, true);
        if (fd < 0) {
            return;
        }
        port_ = PortOf(fd);
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;) {
                ::pause();  // only a signal ends it
            }
        }
        ::close(fd);
    }
    ~ForeignListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;
    bool Ok() const { return pid_ > 0; }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Each way of reading the tables gives the same answers: the kernel's socket diagnostics, the
// text tables, and the choice made when none is named.
class LoopbackListenerOwnerTest : public testing::TestWithParam<std::optional<SocketTables>> {
  protected:
    ListenerOwner Owner(pid_t pid, int port) const {
        return GetParam() ? LoopbackListenerOwner(pid, port, *GetParam())
                          : LoopbackListenerOwner(pid, port);
    }
};

// A listener on each kind of address: whether it takes connections to 127.0.0.1, and so
// whose it is, seen from this process and from another.
TEST_P(LoopbackListenerOwnerTest, ListenersThatTakeLoopbackConnections) {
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
        {"::ffff:127.0.0.1", ListenerOwner::Process, ListenerOwner::Other},
        {"::ffff:0.0.0.0", ListenerOwner::Process, ListenerOwner::Other},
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
        EXPECT_EQ(Owner(getpid(), port), c.forUs) << c.address;
        EXPECT_EQ(Owner(other.pid(), port), c.forOther) << c.address;
        EXPECT_EQ(Owner(0, port), c.forOther) << c.address;
        ::close(fd);
        EXPECT_EQ(Owner(getpid(), port), ListenerOwner::Nobody) << c.address;
    }
}

TEST_P(LoopbackListenerOwnerTest, OnlyListeningSocketsCount) {
    // Bound but not listening, and a connection left after its listener has closed.
    const int bound = Bound("127.0.0.1", 0, SOCK_STREAM, false);
    ASSERT_GE(bound, 0);
    EXPECT_EQ(Owner(getpid(), PortOf(bound)), ListenerOwner::Nobody);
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
    EXPECT_EQ(Owner(getpid(), port), ListenerOwner::Nobody);
    ::close(accepted);
    ::close(client);

    // A port no socket can have.
    EXPECT_EQ(Owner(getpid(), 0), ListenerOwner::Nobody);
    EXPECT_EQ(Owner(getpid(), 65536 + port), ListenerOwner::Nobody);
}

// Two listeners on one port, on 127.0.0.1 and on every IPv6 address only (which the text
// tables cannot tell from a socket that takes IPv4 too): the port is the process's only when
// both are, wherever among its many descriptors they lie.
TEST_P(LoopbackListenerOwnerTest, EveryListenerOnThePortMustBeTheProcesss) {
    const int probe = Bound("::1", 0, SOCK_STREAM, false);
    if (probe < 0) {
        GTEST_SKIP() << "no IPv6 on this machine";
    }
    ::close(probe);
    std::vector<int> others;
    for (int i = 0; i < 200; ++i) {
        others.push_back(Bound("127.0.0.1", 0, SOCK_STREAM, i % 2 == 0));
    }
    const int ours = Bound("127.0.0.1", 0, SOCK_STREAM, true);
    ASSERT_GE(ours, 0);
    const int port = PortOf(ours);
    EXPECT_EQ(Owner(getpid(), port), ListenerOwner::Process);
    {
        ForeignListener foreign("::", port);
        ASSERT_TRUE(foreign.Ok());
        EXPECT_EQ(Owner(getpid(), port), ListenerOwner::Other);
    }
    const int ours6 = Bound("::", port, SOCK_STREAM, true, true);
    ASSERT_GE(ours6, 0);
    EXPECT_EQ(Owner(getpid(), port), ListenerOwner::Process);
    ::close(ours6);
    ::close(ours);

    // The other way round: the IPv4 listener is another process's, the IPv6 one ours.
    ForeignListener foreign("127.0.0.1", 0);
    ASSERT_TRUE(foreign.Ok());
    const int theirs = foreign.port();
    const int mine = Bound("::", theirs, SOCK_STREAM, true, true);
    ASSERT_GE(mine, 0);
    EXPECT_EQ(Owner(getpid(), theirs), ListenerOwner::Other);
    ::close(mine);
    EXPECT_EQ(Owner(getpid(), theirs), ListenerOwner::Other);
    for (const int fd : others) {
        ::close(fd);
    }
}

// A listener checked once is looked for at the same descriptor next time: one that moved to
// another descriptor is still the process's, one that only another process still holds is not.
TEST_P(LoopbackListenerOwnerTest, ASocketThatChangedDescriptorsIsLookedForAgain) {
    const int listener = Bound("127.0.0.1", 0, SOCK_STREAM, true);
    ASSERT_GE(listener, 0);
    const int port = PortOf(listener);
    ASSERT_EQ(Owner(getpid(), port), ListenerOwner::Process);

    // Moved: its old descriptor now holds another socket.
    const int moved = ::fcntl(listener, F_DUPFD_CLOEXEC, listener + 10);
    ASSERT_GE(moved, 0);
    ::close(listener);
    const int filler = Bound("127.0.0.1", 0, SOCK_STREAM, false);
    ASSERT_GE(filler, 0);
    EXPECT_EQ(Owner(getpid(), port), ListenerOwner::Process);
    EXPECT_EQ(Owner(getpid(), port), ListenerOwner::Process);

    // Given away: a copy of this process keeps it, this one closes it.
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        for (;;) {
            ::pause();  // only a signal ends it
        }
    }
    ASSERT_GT(keeper, 0);
    ::close(moved);
    EXPECT_EQ(Owner(getpid(), port), ListenerOwner::Other);
    EXPECT_EQ(Owner(keeper, port), ListenerOwner::Process);
    ::kill(keeper, SIGKILL);
    ::waitpid(keeper, nullptr, 0);
    EXPECT_EQ(Owner(getpid(), port), ListenerOwner::Nobody);
    ::close(filler);
}

INSTANTIATE_TEST_SUITE_P(Tables, LoopbackListenerOwnerTest,
                         testing::Values(std::nullopt, SocketTables::Diagnostics,
                                         SocketTables::Text),
                         [](const testing::TestParamInfo<std::optional<SocketTables>>& param) {
                             return !param.param ? std::string("Chosen")
                                    : *param.param == SocketTables::Diagnostics
                                        ? std::string("Diagnostics")
                                        : std::string("Text");
                         });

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
