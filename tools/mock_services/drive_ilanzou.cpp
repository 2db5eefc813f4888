// The 蓝奏云优享版 API: without login, the share listing names the file and its owner, and
// the redirect endpoint sends a valid download request on to the file. Encrypted values are
// lower-case hexadecimal under the service's own key.

#include <httplib.h>

#include "tools/mock_services/api_drives.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::mock {

void MockServices::AddIlanzouRoutes() {
    ApiDrives& drives = *apiDrives_;
    server_->Get("/unproved/recommend/list", [&drives](const httplib::Request& request,
                                                       httplib::Response& response) {
        std::lock_guard lock(drives.mutex);
        const auto share = drives.ilanzouShares.find(request.get_param_value("shareId"));
        if (!ValidDeviceQuery(request, drives.keyIlanzou, HexLetters::Lower) ||
            share == drives.ilanzouShares.end() || !ValidListingQuery(request)) {
            ReplyJson(response, R"({"code":-1,"msg":"分享不存在"})");
            return;
        }
        ReplyJson(response, ListingJson(share->second));
    });
    server_->Get("/unproved/file/redirect",
                 [this, &drives](const httplib::Request& request, httplib::Response& response) {
                     std::lock_guard lock(drives.mutex);
                     AnswerFileRedirect(request, response, Origin(), drives.keyIlanzou,
                                        HexLetters::Lower, drives.ilanzouShares, "");
                 });
}

}  // namespace corvane::mock
