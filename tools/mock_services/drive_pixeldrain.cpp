// pixeldrain's file API: /api/file/<id> serves the file (here by redirecting to it).

#include <httplib.h>

#include "tools/mock_services/mock_services.h"

namespace corvane::mock {

void MockServices::AddPixeldrainRoutes() {
    server_->Get(R"(/api/file/([^/]+))", [this](const httplib::Request& request,
                                                httplib::Response& response) {
        Share share;
        if (!FindShare("pixeldrain", request.matches[1], &share)) {
            response.status = 404;
            response.set_content(R"({"success":false,"value":"not_found"})", "application/json");
            return;
        }
        response.status = 302;
        response.set_header("Location", FileAddress(share.fileName));
    });
}

}  // namespace corvane::mock
