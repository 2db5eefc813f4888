// The two online-document services. Both serve the document's text as it stands, inside a
// page of their own: the program finds its fields wherever they are in the body.

#include <httplib.h>

#include "tools/mock_services/mock_services.h"

namespace corvane::mock {
namespace {

// Lines of a document as the editor service puts them into its page.
std::string AsParagraphs(const std::string& text) {
    std::string html;
    std::string::size_type from = 0;
    while (from <= text.size()) {
        std::string::size_type end = text.find('\n', from);
        std::string line =
            text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        html += "<p>" + line + "</p>";
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
    return html;
}

std::string JsonLines(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

}  // namespace

void MockServices::AddDocumentRoutes() {
    // Tencent form: /dop-api/opendoc?normal=1&id=<id>, a JSON reply holding the text.
    server_->Get(
        "/dop-api/opendoc", [this](const httplib::Request& request, httplib::Response& response) {
            std::string text;
            if (request.get_param_value("normal") != "1" ||
                !FindDocument(request.get_param_value("id"), &text)) {
                response.status = 404;
                response.set_content(R"({"retcode":-1,"msg":"no such document"})",
                                     "application/json; charset=utf-8");
                return;
            }
            response.set_content(
                R"({"retcode":0,"clientVars":{"initialText":")" + JsonLines(text) + R"("}})",
                "application/json; charset=utf-8");
        });
    // Shimo form: /docs/<id>, an HTML page holding the text as paragraphs.
    server_->Get(R"(/docs/([^/]*))", [this](const httplib::Request& request,
                                            httplib::Response& response) {
        std::string text;
        if (!FindDocument(request.matches[1], &text)) {
            response.status = 404;
            response.set_content("<html><body>not found</body></html>", "text/html; charset=utf-8");
            return;
        }
        response.set_content(
            "<html><head><meta charset=\"utf-8\"></head><body>"
            "<div class=\"ql-editor\">" +
                AsParagraphs(text) + "</div></body></html>",
            "text/html; charset=utf-8");
    });
}

void MockServices::AddFileRoutes() {
    server_->Get(R"(/files/([^/]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     bool refused = false;
                     {
                         std::lock_guard lock(mutex_);
                         refused = refusedFiles_.count(request.matches[1]) > 0;
                     }
                     if (refused) {
                         response.status = 403;
                         response.set_content("Forbidden", "text/plain");
                         return;
                     }
                     std::string bytes;
                     if (!FindFile(request.matches[1], &bytes)) {
                         response.status = 404;
                         return;
                     }
                     response.set_content(std::move(bytes), "application/octet-stream");
                 });
}

}  // namespace corvane::mock
