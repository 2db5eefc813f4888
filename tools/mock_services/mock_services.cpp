/*
 * Runs the local HTTP server behind the imitated services and keeps a record of what clients asked
 * of it. The constructor installs the recording hooks and the routes, Start binds the port and
 * listens on a thread of its own, and Stop ends that thread. Handlers run on server threads while
 * a test calls the setters and reads the record, so documents, files, refusals and requests are
 * guarded by mutex_. Documents and files come from memory first and then from the folder given as
 * root.
 */
#include "tools/mock_services/mock_services.h"

#include "tools/mock_services/api_drives.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace corvane::mock {
namespace {

// Binary mode keeps the bytes exactly as stored. An empty file counts as success with an empty
// string; when the file cannot be opened, out is left alone.
bool ReadWholeFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *out = buffer.str();
    return true;
}

// Names taken from a request must not climb out of the served folder.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Takes the raw, still encoded text after the first "?", so "/a?b=1?c" gives "b=1?c".
std::string QueryString(const httplib::Request& request) {
    std::string::size_type at = request.target.find('?');
    return at == std::string::npos ? std::string() : request.target.substr(at + 1);
}

}  // namespace

// Header names are compared without regard to case and the first match wins. An absent header and
// an empty one both return an empty string.
std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return {};
}

MockServices::MockServices(std::string root)
    : root_(std::move(root)),
      server_(std::make_unique<httplib::Server>()),
      apiDrives_(std::make_unique<ApiDrives>()) {
    // Recorded before the reply goes out, so a client that has its answer finds its request
    // in the record. The body is read only after routing, so it joins the record then.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        recorded.query = QueryString(request);
        for (const auto& [key, value] : request.headers) {
            // The server library adds these four entries itself; leaving them out keeps the record
            // to what the client sent.
            if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" &&
                key != "LOCAL_PORT") {
                recorded.headers.emplace_back(key, value);
            }
        }
        // The address of the request object serves as its key, since the post-routing hook
        // receives the same object for the same request.
        Record(&request, recorded);
        // Unhandled tells the library to go on to the routes; Handled would end the request here.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        RecordBody(&request, request.body);
    });
    // The route functions use server_ and apiDrives_, so both must exist before these calls.
    AddDocumentRoutes();
    AddFileRoutes();
    AddTaipanRoutes();
    AddFeijipanRoutes();
    AddIlanzouRoutes();
    AddChaoxingRoutes();
    AddShareApiRoutes();
    AddFeishuRoutes();
    AddEcpanRoutes();
    AddPixeldrainRoutes();
    AddYifangyunRoutes();
    Add123panRoutes();
    AddTrackerRoutes();
}

MockServices::~MockServices() {
    Stop();
}

bool MockServices::Start(int port) {
    // Port 0 lets the system choose a free port. Binding happens before the thread starts, so
    // port_ is known when Start returns.
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) {
        port_ = 0;
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The listening socket exists already; wait (briefly) until the loop accepts on it.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
        // At most 500 rounds of 2 ms, so Start gives up after about a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return server_->is_running();
}

void MockServices::Stop() {
    // Not joinable before Start or after an earlier Stop, so the destructor may call this again.
    // The server must be stopped before the join, which would otherwise wait for a loop that does
    // not end.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string MockServices::Origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void MockServices::SetDocument(const std::string& id, const std::string& text) {
    std::lock_guard lock(mutex_);
    documents_[id] = text;
}

void MockServices::SetFile(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(bytes);
}

void MockServices::RefuseFile(const std::string& name) {
    std::lock_guard lock(mutex_);
    refusedFiles_.insert(name);
}

std::vector<RecordedRequest> MockServices::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The index holds positions in requests_, so both are emptied together. A request still being
// answered then finds no entry in RecordBody, and its body is dropped.
void MockServices::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    recordIndex_.clear();
}

void MockServices::Record(const void* key, const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    // The size before the push is the position of the new entry: with three requests recorded, the
    // next one gets 3.
    recordIndex_[key] = requests_.size();
    requests_.push_back(request);
}

void MockServices::RecordBody(const void* key, const std::string& body) {
    std::lock_guard lock(mutex_);
    if (auto it = recordIndex_.find(key); it != recordIndex_.end()) {
        if (it->second < requests_.size()) {
            requests_[it->second].body = body;
        }
        // A later request may reuse the same address, so the entry is removed once its body has
        // arrived.
        recordIndex_.erase(it);
    }
}

bool MockServices::FindDocument(const std::string& id, std::string* text) const {
    {
        // The inner block releases the lock before the disk is read, so a slow read does not hold
        // up other requests.
        std::lock_guard lock(mutex_);
        if (auto it = documents_.find(id); it != documents_.end()) {
            *text = it->second;
            return true;
        }
    }
    // With an empty root only documents set in memory are found. With root "/srv" the id "abc" is
    // read from "/srv/documents/abc.txt".
    return !root_.empty() && IsPlainName(id) &&
           ReadWholeFile(root_ + "/documents/" + id + ".txt", text);
}

// Works like FindDocument but adds no suffix to the name. It does not look at refusedFiles_, so a
// refused file is still found here.
bool MockServices::FindFile(const std::string& name, std::string* bytes) const {
    {
        std::lock_guard lock(mutex_);
        if (auto it = files_.find(name); it != files_.end()) {
            *bytes = it->second;
            return true;
        }
    }
    return !root_.empty() && IsPlainName(name) && ReadWholeFile(root_ + "/files/" + name, bytes);
}

}  // namespace corvane::mock
