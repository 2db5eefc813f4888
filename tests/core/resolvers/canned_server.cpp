#include "tests/core/resolvers/canned_server.h"

#include <httplib.h>

#include <chrono>

namespace corvane::test {

CannedServer::CannedServer() : server_(std::make_unique<httplib::Server>()) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        mock::RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        std::string::size_type at = request.target.find('?');
        recorded.query = at == std::string::npos ? "" : request.target.substr(at + 1);
        for (const auto& [name, value] : request.headers) {
            recorded.headers.emplace_back(name, value);
        }
        recorded.body = request.body;
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        auto it = replies_.find(request.path);
        if (it == replies_.end()) {
            response.status = 404;
            return;
        }
        response.status = it->second.status;
        for (const auto& [name, value] : it->second.headers) {
            response.set_header(name, value);
        }
        response.body = it->second.body;
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        return;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    running_ = server_->is_running();
}

CannedServer::~CannedServer() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string CannedServer::Origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void CannedServer::Answer(const std::string& path, CannedReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<mock::RecordedRequest> CannedServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace corvane::test
