// The 小飞机 API and the web clock its timestamps come from. Every request carries the
// device fields and a timestamp encrypted with the service key (upper-case hexadecimal);
// the login gives an appToken, the user information needs it, the share listing names the
// file, and the redirect endpoint sends a valid download request on to the file.

#include <httplib.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "tools/mock_services/api_drives.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::mock {
namespace {

// gmtime_r fills the caller's own struct, so handlers running on several threads share no static
// buffer. The result is always UTC in the fixed HTTP form, for example "Thu, 01 Jan 1970 00:00:00
// GMT", which is 29 characters and fits the buffer.
std::string CurrentHttpDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

constexpr const char* kRefused = R"({"code":-1,"msg":"非法请求"})";

}  // namespace

void MockServices::AddFeijipanRoutes() {
    // The handlers keep this reference after the function returns, so the ApiDrives object must
    // stay in place for as long as the server can answer.
    ApiDrives& drives = *apiDrives_;
    // The clock (a setting points the program at it): a web server's answer carries its Date line.
    server_->Get("/clock", [&drives](const httplib::Request&, httplib::Response& response) {
        // The setters below take the same mutex, so the date may be changed while the server is
        // running.
        std::lock_guard lock(drives.mutex);
        response.set_header("Date",
                            drives.clockDate.empty() ? CurrentHttpDate() : drives.clockDate);
        response.set_content("<html><body>clock</body></html>", "text/html");
    });
    // Reads the key without locking, so a handler must hold drives.mutex before calling it. The
    // handlers capture this lambda by value because the local variable is gone once the routes are
    // registered.
    auto valid = [&drives](const httplib::Request& request) {
        return ValidDeviceQuery(request, drives.keyFeijipan, HexLetters::Upper);
    };
    server_->Get("/ws/buy/vip/list",
                 [&drives, valid](const httplib::Request& request, httplib::Response& response) {
                     std::lock_guard lock(drives.mutex);
                     ReplyJson(response, valid(request) ? R"({"code":200,"list":[]})" : kRefused);
                 });
    server_->Post("/ws/login", [&drives, valid](const httplib::Request& request,
                                                httplib::Response& response) {
        std::lock_guard lock(drives.mutex);
        // With exceptions turned off, malformed JSON gives a discarded value, which fails the
        // is_object test below and is refused like a wrong password.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        // is_object must come before the value calls, which throw on anything but an object. The
        // size test refuses extra fields, and Content-Type is compared whole, so
        // "application/json; charset=utf-8" is refused too.
        if (!valid(request) || request.get_header_value("Content-Type") != "application/json" ||
            !body.is_object() || body.size() != 2 ||
            body.value("loginName", "") != drives.feijipanAccount ||
            body.value("loginPwd", "") != drives.feijipanPassword) {
            ReplyJson(response, R"({"code":-1,"msg":"账号或密码错误"})");
            return;
        }
        // The counter is shared with the share serials and the 钛盘 tokens, so no number comes up
        // twice. When it goes from 4 to 5, the token is "AT5f3e9".
        const std::string token = "AT" + std::to_string(++drives.issued) + "f3e9";
        drives.appTokens[token] = true;
        ReplyJson(response, R"({"code":200,"data":{"appToken":")" + token + "\"}}");
    });
    server_->Get("/app/user/info/map", [&drives, valid](const httplib::Request& request,
                                                        httplib::Response& response) {
        std::lock_guard lock(drives.mutex);
        // The token is only looked up, not used up, so one login serves any number of these
        // requests.
        if (!valid(request) || !drives.appTokens.contains(request.get_header_value("appToken"))) {
            ReplyJson(response, R"({"code":-1,"msg":"请登录"})");
            return;
        }
        // The user id goes out without quotes, so feijipanUserId must itself be a valid JSON value
        // such as 1234.
        ReplyJson(response, R"({"code":200,"map":{"userId":)" + drives.feijipanUserId + "}}");
    });
    server_->Get("/ws/recommend/list", [&drives, valid](const httplib::Request& request,
                                                        httplib::Response& response) {
        std::lock_guard lock(drives.mutex);
        // The lookup may yield end(); share is dereferenced only after the test below has ruled
        // that out.
        const auto share = drives.feijipanShares.find(request.get_param_value("shareId"));
        if (!valid(request) || share == drives.feijipanShares.end() ||
            !ValidListingQuery(request)) {
            ReplyJson(response, kRefused);
            return;
        }
        ReplyJson(response, ListingJson(share->second));
    });
    server_->Get("/ws/file/redirect", [this, &drives](const httplib::Request& request,
                                                      httplib::Response& response) {
        std::lock_guard lock(drives.mutex);
        // The lock stays held for the whole call because the key, the shares and the user id can
        // be changed from another thread. Origin takes no lock, so calling it here cannot block.
        AnswerFileRedirect(request, response, Origin(), drives.keyFeijipan, HexLetters::Upper,
                           drives.feijipanShares, drives.feijipanUserId);
    });
}

// Both values change under one lock, so a login never sees a new name with an old password. Tokens
// already issued stay in appTokens.
void MockServices::SetFeijipanAccount(const std::string& name, const std::string& password) {
    std::lock_guard lock(apiDrives_->mutex);
    apiDrives_->feijipanAccount = name;
    apiDrives_->feijipanPassword = password;
}

// Handlers read the key anew for each request, so a new key applies from the next request on.
void MockServices::SetServiceKeys(const std::string& feijipan, const std::string& ilanzou) {
    std::lock_guard lock(apiDrives_->mutex);
    apiDrives_->keyFeijipan = feijipan;
    apiDrives_->keyIlanzou = ilanzou;
}

// An empty string puts the clock back to the real time.
void MockServices::SetClockDate(const std::string& httpDate) {
    std::lock_guard lock(apiDrives_->mutex);
    apiDrives_->clockDate = httpDate;
}

}  // namespace corvane::mock
