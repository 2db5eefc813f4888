#include "core/platform/loopback_ports.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

// The inodes of listening sockets; nullopt when they could not be read.
using Inodes = std::vector<std::uint64_t>;
using Address = std::array<std::uint32_t, 4>;

// Whether a listener bound to `address` takes connections to 127.0.0.1: 127.0.0.1 or every
// address, or either written the IPv6 way, or every IPv6 address. A socket on every IPv6
// address takes IPv4 connections too unless it was made IPv6-only, which the text tables do
// not tell: it counts, whichever table it was read from. Each 32-bit word is in network order.
bool TakesLoopback(bool v6, const Address& words) {
    const auto loopbackOrAny = [](std::uint32_t word) {
        return word == htonl(INADDR_LOOPBACK) || word == htonl(INADDR_ANY);
    };
    if (!v6) {
        return loopbackOrAny(words[0]);
    }
    const bool anyV6 = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    const bool mapped =
        words[0] == 0 && words[1] == 0 && words[2] == htonl(0x0000FFFF) && loopbackOrAny(words[3]);
    return anyV6 || mapped;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// --- The socket diagnostics -------------------------------------------------------------

// The listeners on one port are a handful of messages, which the kernel sends in one reply
// and closes with a last one; these bounds only stop a kernel that keeps sending or never
// finishes.
constexpr int kDiagnosticsReceives = 16;
constexpr int kDiagnosticsWaitMs = 1000;
constexpr std::uint32_t kDiagnosticsSequence = 1;

enum class Reading { More, Done, Broken };

// Takes apart one received reply, adding each listener that takes loopback connections. Each
// message is copied out of the buffer before it is read: nothing promises its alignment.
Reading TakeReply(const char* buffer, std::size_t length, int port, Inodes& inodes) {
    std::size_t at = 0;
    while (length - at >= sizeof(nlmsghdr)) {
        nlmsghdr header{};
        std::memcpy(&header, buffer + at, sizeof header);
        const std::size_t size = header.nlmsg_len;
        if (size < sizeof(nlmsghdr) || size > length - at ||
            header.nlmsg_seq != kDiagnosticsSequence ||
            (header.nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
            return Reading::Broken;
        }
        if (header.nlmsg_type == NLMSG_DONE) {
            return Reading::Done;
        }
        inet_diag_msg socket{};
        if (header.nlmsg_type != TCPDIAG_GETSOCK || size < NLMSG_LENGTH(sizeof socket)) {
            return Reading::Broken;  // NLMSG_ERROR among them: the kernel refused the request
        }
        std::memcpy(&socket, buffer + at + NLMSG_HDRLEN, sizeof socket);
        Address address{};
        std::memcpy(address.data(), socket.id.idiag_src, sizeof address);
        if (socket.idiag_state == TCP_LISTEN && ntohs(socket.id.idiag_sport) == port &&
            TakesLoopback(socket.idiag_family == AF_INET6, address)) {
            inodes.push_back(socket.idiag_inode);
        }
        at += std::min<std::size_t>(NLMSG_ALIGN(size), length - at);
    }
    return at == length ? Reading::More : Reading::Broken;
}

// The listeners on `port` of both address families, asked of the kernel in one request that
// it answers from its table of listeners alone, for that port alone. The older form of the
// request is the one that covers IPv4 and IPv6 at once.
std::optional<Inodes> ListenersByDiagnostics(int port) {
    const FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    const timeval wait{kDiagnosticsWaitMs / 1000, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    struct {
        nlmsghdr header;
        inet_diag_req body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = TCPDIAG_GETSOCK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = kDiagnosticsSequence;
    request.body.idiag_family = AF_INET;
    request.body.idiag_states = 1U << TCP_LISTEN;
    request.body.id.idiag_sport = htons(static_cast<std::uint16_t>(port));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
        return std::nullopt;
    }

    std::array<char, 16384> buffer;
    Inodes inodes;
    for (int receive = 0; receive < kDiagnosticsReceives; ++receive) {
        sockaddr_nl from{};
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd.get(), &message, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Only the kernel (port id 0) speaks for the tables, and a cut reply tells nothing.
        if (got <= 0 || (message.msg_flags & MSG_TRUNC) != 0 || from.nl_pid != 0) {
            return std::nullopt;
        }
        switch (TakeReply(buffer.data(), static_cast<std::size_t>(got), port, inodes)) {
            case Reading::Done:
                return inodes;
            case Reading::Broken:
                return std::nullopt;
            case Reading::More:
                break;
        }
    }
    return std::nullopt;
}

// --- The text tables --------------------------------------------------------------------

constexpr const char* kListenState = "0A";

std::uint32_t Hex(std::string_view text) {
    return static_cast<std::uint32_t>(std::strtoul(std::string(text).c_str(), nullptr, 16));
}

// The kernel writes each 32-bit word of an address as it lies in memory, in network order.
std::optional<Address> TextAddress(std::string_view text, bool v6) {
    Address words{};
    if (!v6) {
        words[0] = Hex(text);
        return words;
    }
    if (text.size() != 32) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = Hex(text.substr(i * 8, 8));
    }
    return words;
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
bool ListenersInTable(const char* table, bool v6, int port, Inodes& inodes) {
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
            static_cast<int>(Hex(local.substr(colon + 1))) != port) {
            continue;
        }
        const std::optional<Address> address = TextAddress(local.substr(0, colon), v6);
        if (address && TakesLoopback(v6, *address)) {
            inodes.push_back(std::strtoull(std::string(field[9]).c_str(), nullptr, 10));
        }
    }
    return true;
}

std::optional<Inodes> ListenersByText(int port) {
    Inodes inodes;
    if (!ListenersInTable("/proc/net/tcp", false, port, inodes)) {
        return std::nullopt;
    }
    // Without IPv6 there is no such table, and nothing listens there.
    ListenersInTable("/proc/net/tcp6", true, port, inodes);
    return inodes;
}

// --- The owner --------------------------------------------------------------------------

// The inode of a descriptor's target "socket:[INODE]"; nullopt for anything else.
std::optional<std::uint64_t> SocketInode(std::string_view target) {
    constexpr std::string_view kPrefix = "socket:[";
    if (target.size() <= kPrefix.size() + 1 || target.substr(0, kPrefix.size()) != kPrefix ||
        target.back() != ']') {
        return std::nullopt;
    }
    const std::string digits(target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1));
    char* end = nullptr;
    const std::uint64_t inode = std::strtoull(digits.c_str(), &end, 10);
    return end != nullptr && *end == '\0' ? std::optional(inode) : std::nullopt;
}

// The socket a descriptor's link names ("socket:[INODE]"), read at `link`; nullopt for
// anything else, or when the descriptor is not there.
std::optional<std::uint64_t> SocketBehind(int dir, const char* link) {
    std::array<char, 64> target{};
    const ssize_t length = ::readlinkat(dir, link, target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;  // ".", "..", a descriptor closed meanwhile, or a long path
    }
    return SocketInode(std::string_view(target.data(), static_cast<std::size_t>(length)));
}

// Where listeners were last found among a process's descriptors. The same engine is checked
// before each of its requests, and reading the one descriptor that held its socket proves as
// much as reading them all: the link names the socket only while the process holds it. A
// descriptor that no longer does sends the check back to reading them all.
class Sightings {
  public:
    std::optional<std::string> Find(pid_t pid, std::uint64_t inode) {
        const std::lock_guard<std::mutex> hold(lock_);
        for (const Sighting& s : seen_) {
            if (s.pid == pid && s.inode == inode) {
                return s.descriptor;
            }
        }
        return std::nullopt;
    }
    void Remember(pid_t pid, std::uint64_t inode, std::string descriptor) {
        const std::lock_guard<std::mutex> hold(lock_);
        std::erase_if(seen_, [&](const Sighting& s) { return s.pid == pid && s.inode == inode; });
        if (seen_.size() >= kKept) {
            seen_.erase(seen_.begin());
        }
        seen_.push_back({pid, inode, std::move(descriptor)});
    }

  private:
    // An engine has one port, and there is seldom more than one engine.
    static constexpr std::size_t kKept = 8;
    struct Sighting {
        pid_t pid;
        std::uint64_t inode;
        std::string descriptor;
    };
    std::mutex lock_;
    std::vector<Sighting> seen_;
};

Sightings& LastSightings() {
    static Sightings sightings;
    return sightings;
}

// Whether each of `inodes` is the socket of an open descriptor of `pid`: first at the
// descriptors where they were seen last, else by reading the descriptors until the last is
// found (a process may hold thousands).
bool AllDescriptorsOf(pid_t pid, Inodes inodes) {
    if (pid <= 0) {
        return false;
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    Sightings& sightings = LastSightings();
    const bool allAsBefore = std::all_of(inodes.begin(), inodes.end(), [&](std::uint64_t inode) {
        const std::optional<std::string> descriptor = sightings.Find(pid, inode);
        return descriptor && SocketBehind(AT_FDCWD, (fds + "/" + *descriptor).c_str()) == inode;
    });
    if (allAsBefore) {
        return true;
    }

    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) {
        return false;
    }
    std::vector<bool> found(inodes.size(), false);
    std::size_t missing = inodes.size();
    while (missing > 0) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const std::optional<std::uint64_t> inode = SocketBehind(::dirfd(dir), entry->d_name);
        if (!inode) {
            continue;
        }
        const auto at = std::lower_bound(inodes.begin(), inodes.end(), *inode);
        if (at != inodes.end() && *at == *inode) {
            const auto index = static_cast<std::size_t>(at - inodes.begin());
            if (!found[index]) {
                found[index] = true;
                --missing;
                sightings.Remember(pid, *inode, entry->d_name);
            }
        }
    }
    ::closedir(dir);
    return missing == 0;
}

ListenerOwner OwnerOf(pid_t pid, const std::optional<Inodes>& listeners) {
    if (!listeners) {
        return ListenerOwner::Other;
    }
    if (listeners->empty()) {
        return ListenerOwner::Nobody;
    }
    return AllDescriptorsOf(pid, *listeners) ? ListenerOwner::Process : ListenerOwner::Other;
}

bool PortInRange(int port) {
    return port > 0 && port <= 65535;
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
    if (!PortInRange(port)) {
        return ListenerOwner::Nobody;
    }
    std::optional<Inodes> listeners = ListenersByDiagnostics(port);
    if (!listeners) {
        // A kernel built without socket diagnostics, or a sandbox that does not pass them on.
        listeners = ListenersByText(port);
    }
    return OwnerOf(pid, listeners);
}

ListenerOwner LoopbackListenerOwner(pid_t pid, int port, SocketTables tables) {
    if (!PortInRange(port)) {
        return ListenerOwner::Nobody;
    }
    return OwnerOf(pid, tables == SocketTables::Diagnostics ? ListenersByDiagnostics(port)
                                                            : ListenersByText(port));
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
