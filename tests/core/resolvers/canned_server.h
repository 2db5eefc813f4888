#pragma once

// A loopback HTTP server answering each path with a reply the test sets, for replies the
// imitated drives never give (other letter case, other JSON forms, chosen lengths). It
// records every request as the mock services do.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/mock_services/mock_services.h"

namespace httplib {
class Server;
}

namespace corvane::test {

struct CannedReply {
    int status = 200;
    // Header lines as written: the name keeps its letter case.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class CannedServer {
  public:
    CannedServer();  // listens on 127.0.0.1 at a free port
    ~CannedServer();
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    bool running() const { return running_; }
    // "http://127.0.0.1:PORT"
    std::string Origin() const;
    // Every request for `path`, whatever its method and query, gets `reply`; other paths 404.
    void Answer(const std::string& path, CannedReply reply);
    std::vector<mock::RecordedRequest> Requests() const;

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool running_ = false;
    mutable std::mutex mutex_;
    std::map<std::string, CannedReply> replies_;
    std::vector<mock::RecordedRequest> requests_;
};

}  // namespace corvane::test
