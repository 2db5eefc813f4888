#pragma once

// Strangers on the engine's ports: what another local program could put there before the
// engine starts, or after it has ended.

#include <cstddef>
#include <memory>
#include <string>

#include "tests/support/recording_server.h"

namespace corvane::test {

// What an impostor answers to any of the engine's calls: a version, a GID, a task complete.
ScriptedReply EngineImpostorReply(const RecordedRequest& request);

// A server on 127.0.0.1:port (0: any free port) that answers like the engine, or never
// answers; nullptr when the port cannot be had (someone else holds it).
std::unique_ptr<RecordingServer> TcpStranger(int port, bool answersLikeEngine);

// A socket bound to a port of every address that takes what arrives and counts it.
class SocketStranger {
  public:
    enum class Kind {
        Udp,         // a datagram socket on 0.0.0.0 (the DHT's port)
        Ipv6OnlyTcp  // a TCP listener on [::] that takes IPv6 connections only: binding
                     // 0.0.0.0 to the same port still succeeds, so only the socket tables show it
    };

    // Port 0: any free port. Ok() false when the socket cannot be had.
    SocketStranger(Kind kind, int port = 0);
    ~SocketStranger();
    SocketStranger(const SocketStranger&) = delete;
    SocketStranger& operator=(const SocketStranger&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int Port() const { return port_; }
    // The datagrams, or connections, that have reached it so far.
    std::size_t Received();

  private:
    Kind kind_;
    int fd_ = -1;
    int port_ = 0;
    std::size_t received_ = 0;
};

}  // namespace corvane::test
