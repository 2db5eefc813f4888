#pragma once

// Who listens on a port of this machine, and which ports are free: what the engine's launch
// needs to be sure that the process answering on 127.0.0.1 is the one we started.

#include <sys/types.h>

namespace corvane {

// Who holds the listening sockets that take TCP connections made to 127.0.0.1:port (those
// bound to 127.0.0.1 or to every address, IPv4 or IPv6).
enum class ListenerOwner {
    Nobody,   // no such socket
    Process,  // at least one, and every one of them is an open descriptor of the process
    Other,    // at least one is not the process's (or the kernel's tables cannot be read)
};

// Where the listening sockets are read from.
enum class SocketTables {
    Diagnostics,  // one socket-diagnostics request to the kernel, for that port's listeners only
    Text,         // the whole of /proc/net/tcp and tcp6, which every kernel writes
};

// Reads the kernel's listening sockets on the port, then the descriptors of `pid`
// (/proc/PID/fd), in that order, so a socket the process opens meanwhile is never taken for
// someone else's. Asks the socket diagnostics, and reads the text tables only when the kernel
// does not answer those.
ListenerOwner LoopbackListenerOwner(pid_t pid, int port);

// The same from one source only: Other when that source cannot be read.
ListenerOwner LoopbackListenerOwner(pid_t pid, int port, SocketTables tables);

enum class PortProtocol { Tcp, Udp };

// Whether a socket of `protocol` could be bound to `port` on every IPv4 address now: nothing
// else is bound there (a TCP port that only lingers after a closed connection counts as free).
bool PortFree(int port, PortProtocol protocol);

// A port the kernel picks as free for `protocol` on every IPv4 address; 0 when none is had.
// Someone else may take it before it is used: the caller checks afterwards.
int PickFreePort(PortProtocol protocol);

}  // namespace corvane
