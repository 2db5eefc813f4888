// The 123pan drive. Its share page /s/<key> carries the file's identifiers; the web API's
// /api/share/download/info takes them back as JSON (from the Android client: "App-Version: 37",
// "platform: android") and answers with an address whose "params" value holds, in Base64
// wrapped at 76 characters, the address of the redirect endpoint; that endpoint, asked with
// "auto_redirect=0", answers with the final address in JSON instead of redirecting.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "tools/mock_services/drive_support.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::mock {
namespace {

using Json = nlohmann::ordered_json;

// The identifiers the share page gives out and the download request must return unchanged.
struct PanFile {
    std::uint64_t fileId;
    std::string s3KeyFlag;
    std::string etag;
};

// Derives everything from the share key, so the page and the web API agree without storing
// anything. Changing a prefix or modulus here changes both sides together.
PanFile FileOf(const std::string& key) {
    // The remainders bound the number of digits: 123456789 becomes the file id 23456789, and
    // 12345678901 becomes the flag "2345678901-0".
    return PanFile{StableNumber("123pan file " + key) % 100000000,
                   std::to_string(StableNumber("123pan user " + key) % 10000000000) + "-0",
                   StableHex("123pan etag " + key) + StableHex(key)};
}

// Used for the refusals, with null as data; the ordered JSON type keeps the keys in the order
// code, message, data.
std::string JsonReply(int code, const std::string& message, const Json& data) {
    return Json{{"code", code}, {"message", message}, {"data", data}}.dump();
}

}  // namespace

// The three routes form a chain: the page gives the identifiers, the info call trades them for a
// signed address, and the redirect endpoint checks the signature. No step is remembered between
// requests, since each route works out the expected values again from the key.
void MockServices::Add123panRoutes() {
    server_->Get(
        R"(/s/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string key = request.matches[1];
            Share share;
            if (!FindShare("123pan", key, &share)) {
                response.status = 404;
                response.set_content("<html><body>分享不存在</body></html>",
                                     "text/html; charset=utf-8");
                return;
            }
            std::string bytes;
            // Read only for its length, which becomes "Size"; the info call compares the returned
            // size with the same file.
            FindFile(share.fileName, &bytes);
            const PanFile file = FileOf(key);
            const Json info{{"FileId", file.fileId},
                            {"FileName", share.fileName},
                            {"Type", 0},
                            {"Size", bytes.size()},
                            {"ContentType", "0"},
                            {"S3KeyFlag", file.s3KeyFlag},
                            {"CreateAt", "2024-05-01T10:00:00+08:00"},
                            {"Etag", file.etag},
                            {"Status", 0},
                            {"ParentFileId", 0},
                            {"DownloadUrl", ""}};
            // The client finds the record at res.data.InfoList[0]. Json::array makes the list
            // explicit, as plain braces around a single value can be taken as a copy of that
            // value.
            const Json props{{"res", {{"code", 0}, {"data", {{"InfoList", Json::array({info})}}}}}};
            response.set_content("<html><head><title>" + share.fileName +
                                     "</title></head><body><script>window.g_initialProps = " +
                                     props.dump() + ";</script></body></html>",
                                 "text/html; charset=utf-8");
        });
    server_->Post("/api/share/download/info", [this](const httplib::Request& request,
                                                     httplib::Response& response) {
        // With exceptions off, bad JSON gives a discarded value that is not an object, so the key
        // below becomes empty.
        const Json body = Json::parse(request.body, nullptr, false);
        const std::string key =
            body.is_object() ? body.value("ShareKey", std::string()) : std::string();
        Share share;
        std::string bytes;
        const bool found = FindShare("123pan", key, &share) && FindFile(share.fileName, &bytes);
        // Computed even for an unknown key, which does no harm because `found` is tested before
        // these values are compared.
        const PanFile file = FileOf(key);
        // The order matters: value() throws on anything but an object, and a body that is no
        // object has an empty key, so !found must stop it first. Missing fields read as null and
        // match nothing. Types count as well: a FileID sent as the text "5" does not equal the
        // number 5.
        if (request.get_header_value("App-Version") != "37" ||
            request.get_header_value("platform") != "android" ||
            request.get_header_value("Content-Type") != "application/json;charset=UTF-8" ||
            !found || body.value("FileID", Json()) != Json(file.fileId) ||
            body.value("S3keyFlag", Json()) != Json(file.s3KeyFlag) ||
            body.value("Size", Json()) != Json(bytes.size()) ||
            body.value("Etag", Json()) != Json(file.etag)) {
            response.set_content(JsonReply(5103, "参数错误", nullptr), "application/json");
            return;
        }
        // The redirect endpoint computes the signature again from the same prefix and key, so the
        // two places must change together.
        const std::string redirect = Origin() + "/a/api/file/download/redirect?key=" + key +
                                     "&sign=" + StableHex("123pan sign " + key);
        // Written by hand: the service's JSON writer escapes "&" as \u0026, and the Base64
        // lines keep their raw line break.
        response.set_content(R"({"code":0,"message":"ok","data":{"DownloadURL":")" + Origin() +
                                 "/download?params=" + Base64Lines(redirect, 76) +
                                 R"(\u0026is_s3=0"}})",
                             "application/json");
    });
    server_->Get("/a/api/file/download/redirect", [this](const httplib::Request& request,
                                                         httplib::Response& response) {
        const std::string key = request.get_param_value("key");
        Share share;
        if (!FindShare("123pan", key, &share) ||
            request.get_param_value("sign") != StableHex("123pan sign " + key)) {
            response.set_content(JsonReply(5113, "签名错误", nullptr), "application/json");
            return;
        }
        // Any other value, or none, gets a plain redirect; only "0" asks for the address in JSON.
        if (request.get_param_value("auto_redirect") != "0") {
            response.status = 302;
            response.set_header("Location", FileAddress(share.fileName));
            return;
        }
        // The final address is https; its slashes are escaped as the service writes them.
        std::string address = "https" + FileAddress(share.fileName).substr(4);
        std::string escaped;
        for (char c : address) {
            escaped += c == '/' ? std::string("\\/") : std::string(1, c);
        }
        // Assembled as text because the JSON library writes slashes unescaped and would double the
        // backslashes added here.
        response.set_content(
            R"({"code":0,"message":"ok","data":{"redirect_url":")" + escaped + R"("}})",
            "application/json");
    });
}

}  // namespace corvane::mock
