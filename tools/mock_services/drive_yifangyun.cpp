// 亿方云's share page, base + "share/" + unique name, whose items carry the shared file's
// identifier after "file_"; and its download endpoint under the same base, which serves a
// shared file given that identifier and the share's unique name.

#include <httplib.h>

#include "tools/mock_services/drive_support.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::mock {
namespace {

// The id is computed from the name each time, so the page and the download endpoint agree without
// storing it. The remainder keeps at most nine digits: a hash of 12345678901234 would give
// "678901234". The prefix separates this hash from other uses of the same key.
std::string FileId(const std::string& uniqueName) {
    return std::to_string(StableNumber("yifangyun " + uniqueName) % 1000000000);
}

}  // namespace

void MockServices::AddYifangyunRoutes() {
    // The pattern takes exactly one non-empty path segment, which becomes matches[1], the share's
    // unique name.
    server_->Get(R"(/share/([^/]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     Share share;
                     if (!FindShare("yifangyun", request.matches[1], &share)) {
                         response.status = 404;
                         response.set_content("<html><body>share not found</body></html>",
                                              "text/html; charset=utf-8");
                         return;
                     }
                     // The client has to cut the number out after "file_" and send it back as
                     // file_id to the download endpoint below.
                     response.set_content(
                         "<html><head><title>share</title></head><body><ul class=\"files\">"
                         "<li class=\"item\" id=\"file_" +
                             FileId(request.matches[1]) + "\"><span>" + share.fileName +
                             "</span></li></ul></body></html>",
                         "text/html; charset=utf-8");
                 });
    server_->Get("/apps/files/download", [this](const httplib::Request& request,
                                                httplib::Response& response) {
        // A missing parameter reads as an empty string, so it fails the checks below like a wrong
        // one.
        const std::string uniqueName = request.get_param_value("unique_name");
        Share share;
        // The id is compared as text with the one computed for this unique name, so an id taken
        // from another share's page, or one with leading zeros, gets the same 404 as an unknown
        // share.
        if (request.get_param_value("scenario") != "share" ||
            !FindShare("yifangyun", uniqueName, &share) ||
            request.get_param_value("file_id") != FileId(uniqueName)) {
            response.status = 404;
            response.set_content(R"({"errors":[{"code":"file_not_found"}]})", "application/json");
            return;
        }
        // The bytes are not sent from here; the client must follow the redirect to the /files/
        // address.
        response.status = 302;
        response.set_header("Location", FileAddress(share.fileName));
    });
}

}  // namespace corvane::mock
