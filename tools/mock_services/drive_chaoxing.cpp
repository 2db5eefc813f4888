// The Chaoxing drive's download endpoint: given the file's identifier, a user and a folder
// identifier and the file's encrypted identifier, it redirects to the file.

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "tools/mock_services/mock_services.h"

namespace corvane::mock {
namespace {

// The lambda takes an unsigned char because std::isdigit is undefined for negative values, which
// bytes above 127 can be where char is signed.
bool IsDigits(const std::string& text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

// The user and folder identifiers are checked for shape only; the share is chosen by "fleid" and
// confirmed by its token.
void MockServices::AddChaoxingRoutes() {
    server_->Get("/download/downloadFileV2",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     Share share;
                     // FindShare must run before the last comparison, as it fills in the token
                     // compared there. The p_auth_token parameter has to be present yet empty, and
                     // has_param is what tells that from a missing one.
                     bool valid = IsDigits(request.get_param_value("puid"), 9) &&
                                  IsDigits(request.get_param_value("currentFolderId"), 18) &&
                                  request.has_param("p_auth_token") &&
                                  request.get_param_value("p_auth_token").empty() &&
                                  FindShare("chaoxing", request.get_param_value("fleid"), &share) &&
                                  request.get_param_value("encryptedId") == share.token;
                     // Every failed check gets the same 404, so the reply does not show which
                     // field was wrong.
                     if (!valid) {
                         response.status = 404;
                         response.set_content(R"({"result":false,"msg":"文件不存在"})",
                                              "application/json;charset=UTF-8");
                         return;
                     }
                     response.status = 302;
                     response.set_header("Location", FileAddress(share.fileName));
                 });
}

}  // namespace corvane::mock
