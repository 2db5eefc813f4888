// The 飞书 file share page. A first visit only gets the session cookies; a visit carrying them
// gets the page naming the storage API hosts (this server first) and the file's token, and a
// fresh cookie of that visit. The storage API serves the file to a download carrying the
// cookies of the first visit.

#include <httplib.h>

#include "tools/mock_services/drive_support.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::mock {
namespace {

std::string SessionCookie(const std::string& key) {
    return "session=" + StableHex("feishu session " + key);
}

// Whether the Cookie header holds the cookies the first visit set.
bool HasSession(const httplib::Request& request, const std::string& key) {
    const std::string cookies = request.get_header_value("Cookie");
    return cookies.find(SessionCookie(key)) != std::string::npos &&
           cookies.find("locale=zh-CN") != std::string::npos;
}

}  // namespace

void MockServices::AddFeishuRoutes() {
    server_->Get(R"(/file/([^/]+))", [this](const httplib::Request& request,
                                            httplib::Response& response) {
        const std::string key = request.matches[1];
        Share share;
        if (!FindShare("feishu", key, &share)) {
            response.status = 404;
            response.set_content("<html><body>not found</body></html>", "text/html; charset=utf-8");
            return;
        }
        if (!HasSession(request, key)) {
            response.set_header("Set-Cookie", SessionCookie(key) + "; Path=/; HttpOnly");
            response.set_header("Set-Cookie", "locale=zh-CN; Path=/");
            response.set_content("<html><body><script>location.reload()</script></body></html>",
                                 "text/html; charset=utf-8");
            return;
        }
        response.set_header("Set-Cookie", "visit=2; Path=/");
        const std::string host = "127.0.0.1:" + std::to_string(port_);
        response.set_content("<html><head><title>" + share.fileName +
                                 "</title></head><body><script>window.DATA = "
                                 R"({"env":{"space_api":[")" +
                                 host +
                                 R"(","internal-api-space.example"]},)"
                                 R"("file":{"token":")" +
                                 key + R"(","name":")" + share.fileName +
                                 R"("}};</script></body></html>)",
                             "text/html; charset=utf-8");
    });
    server_->Get(R"(/space/api/box/stream/download/all/([^/]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     Share share;
                     if (!FindShare("feishu", request.matches[1], &share) ||
                         !HasSession(request, request.matches[1])) {
                         response.status = 403;
                         return;
                     }
                     response.status = 302;
                     response.set_header("Location", FileAddress(share.fileName));
                 });
}

}  // namespace corvane::mock
