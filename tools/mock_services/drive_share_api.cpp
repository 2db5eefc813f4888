// A self-hosted sharing site's version-3 share API: a PUT of /api/v3/share/download/<key>
// answers with the download address in the compact form {"code":0,"data":"…","msg":""}, its
// ampersands written "\u0026" as the site's JSON writer does.

#include <httplib.h>

#include "tools/mock_services/drive_support.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::mock {

void MockServices::AddShareApiRoutes() {
    server_->Put(R"(/api/v3/share/download/([^/]*))", [this](const httplib::Request& request,
                                                             httplib::Response& response) {
        Share share;
        if (!request.body.empty() || !FindShare("shareapi", request.matches[1], &share)) {
            response.set_content(R"({"code":40016,"data":null,"msg":"Share not found"})",
                                 "application/json; charset=utf-8");
            return;
        }
        const std::string address = FileAddress(share.fileName) +
                                    "?sign=" + StableHex(request.matches[1]) +
                                    "\\u0026expires=4102444800";
        response.set_content(R"({"code":0,"data":")" + address + R"(","msg":""})",
                             "application/json; charset=utf-8");
    });
}

}  // namespace corvane::mock
