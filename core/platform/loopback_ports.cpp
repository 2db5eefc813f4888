#include "core/platform/loopback_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

constexpr const char* kListenState = "0A";

std::uint32_t Hex(const std::string& text) {
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// The kernel writes each 32-bit word of an address as it lies in memory, in network order.
bool TakesLoopbackV4(const std::string& address) {
    const std::uint32_t word = Hex(address);
    return word == htonl(INADDR_LOOPBACK) || word == htonl(INADDR_ANY);
}

// Every address, or 127.0.0.1 or every IPv4 address written the IPv6 way. A socket on every
// IPv6 address takes IPv4 connections too unless it was made IPv6-only, which the tables do
// not tell: it counts.
bool TakesLoopbackV6(const std::string& address) {
    if (address.size() != 32) {
        return false;
    }
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = Hex(address.substr(i * 8, 8));
    }
    const bool anyV6 = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    const bool mapped = words[0] == 0 && words[1] == 0 && words[2] == htonl(0x0000FFFF) &&
                        (words[3] == htonl(INADDR_LOOPBACK) || words[3] == htonl(INADDR_ANY));
    return anyV6 || mapped;
}

// The whitespace-separated fields of a line, up to `count` of them.
std::vector<std::string_view> Fields(std::string_view line, std::size_t count) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (fields.size() < count) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(line.find(' ', at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// The inodes of the listening sockets of one table that take connections to 127.0.0.1:port;
// false when the table cannot be read. A busy machine's table holds hundreds of connections:
// a line is only taken apart once it is known to be a listener.
bool ListenersInTable(const char* table, bool v6, int port, std::set<std::string>& inodes) {
    std::ifstream in(table);
    if (!in) {
        return false;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    std::string_view rest = text;
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the column names
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(rest.size(), end + 1));
        if (const auto head = Fields(line, 4); head.size() < 4 || head[3] != kListenState) {
            continue;
        }
        const std::vector<std::string_view> field = Fields(line, 10);
        if (field.size() < 10) {
            continue;
        }
        const std::string_view local = field[1];
        const std::size_t colon = local.find(':');
        if (colon == std::string_view::npos ||
            static_cast<int>(Hex(std::string(local.substr(colon + 1)))) != port) {
            continue;
        }
        const std::string address(local.substr(0, colon));
        if (v6 ? TakesLoopbackV6(address) : TakesLoopbackV4(address)) {
            inodes.insert(std::string(field[9]));
        }
    }
    return true;
}

// The socket inodes among the open descriptors of `pid` ("socket:[INODE]").
std::set<std::string> SocketsOf(pid_t pid) {
    std::set<std::string> sockets;
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
        if (!linkError && target.rfind("socket:[", 0) == 0 && target.back() == ']') {
            sockets.insert(target.substr(8, target.size() - 9));
        }
    }
    return sockets;
}

int BoundSocket(int port, PortProtocol protocol) {
    const int fd = ::socket(
        AF_INET, (protocol == PortProtocol::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (protocol == PortProtocol::Tcp) {
        // The engine's own listening sockets do the same: a port that only has connections
        // lingering after their close is free for them.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ListenerOwner LoopbackListenerOwner(pid_t pid, int port) {
    std::set<std::string> listeners;
    if (!ListenersInTable("/proc/net/tcp", false, port, listeners)) {
        return ListenerOwner::Other;
    }
    // Without IPv6 there is no such table, and nothing listens there.
    ListenersInTable("/proc/net/tcp6", true, port, listeners);
    if (listeners.empty()) {
        return ListenerOwner::Nobody;
    }
    const std::set<std::string> own = pid > 0 ? SocketsOf(pid) : std::set<std::string>();
    for (const std::string& inode : listeners) {
        if (own.count(inode) == 0) {
            return ListenerOwner::Other;
        }
    }
    return ListenerOwner::Process;
}

bool PortFree(int port, PortProtocol protocol) {
    if (port <= 0 || port > 65535) {
        return false;
    }
    const int fd = BoundSocket(port, protocol);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

int PickFreePort(PortProtocol protocol) {
    const int fd = BoundSocket(0, protocol);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int port = 0;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace corvane
