// The ecpan drive's web API. /drive/fileextoverrid.do reads the share's template (the web
// client's address without its fragment mark and without "&isShare=1") and answers with the
// shared file's record; /drive/sharedownload.do takes that record back as a JSON body and
// answers with a long signed download address.

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "tools/mock_services/drive_support.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::mock {
namespace {

using Json = nlohmann::ordered_json;

// Derived from the share key and below 100000000, so the download route can compute it again and
// compare.
std::uint64_t ShareId(const std::string& key) {
    return StableNumber("ecpan share " + key) % 100000000;
}

// Shared by the record and the download route's search, which keeps the two in step.
std::string AppFileId(const std::string& key) {
    return StableHex("ecpan file " + key);
}

// Only the name and size come from the stored file; the other values are fixed or derived from the
// key, so repeated requests for an unchanged file give the same record.
Json FileRecord(const std::string& key, const std::string& fileName, std::size_t size) {
    // A remainder of 5 gives createDate 1700000000005 and modifyDate 1700000060005, so
    // modification always follows creation.
    const std::uint64_t date = 1700000000000ULL + StableNumber(key) % 1000000000;
    return Json{{"shareId", ShareId(key)},
                {"cloudpFile",
                 {{"groupId", "g" + StableHex("ecpan group " + key)},
                  {"appFileId", AppFileId(key)},
                  {"dfsFileId", StableHex("ecpan dfs " + key)},
                  {"fileName", fileName},
                  {"filePath", "/" + fileName},
                  {"fileSize", size},
                  {"uploadSize", size},
                  {"parentId", "-1"},
                  {"usn", 3},
                  {"userName", "publisher"},
                  {"corpId", 10001},
                  {"createDate", date},
                  {"modifyDate", date + 60000},
                  {"rootUsn", 7},
                  {"fileMd5", StableHex("ecpan md5 " + key) + StableHex(key)},
                  {"fileNamePinyin", fileName},
                  {"modifyUser", "publisher"}}}};
}

// The service decodes bodies leniently: bytes that are not ASCII read as "?".
Json ParseLeniently(std::string body) {
    std::replace_if(
        body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; },
        '?');
    return Json::parse(body, nullptr, false);
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// The first route hands out a record and the second recognises it from its identifiers; nothing is
// stored between the two calls.
void MockServices::AddEcpanRoutes() {
    server_->Get("/drive/fileextoverrid.do", [this](const httplib::Request& request,
                                                    httplib::Response& response) {
        // The template is sent unencoded, so its own query ("path", "data") arrives as
        // parameters of this request; the share's code is "data".
        std::string target = request.target;
        // Lower-cases a copy of the whole target, so "isShare" is found in any spelling and
        // anywhere in the query, while the share code is still read from the original parameters.
        std::transform(target.begin(), target.end(), target.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        Share share;
        if (request.get_param_value("parentId") != "-1" ||
            request.get_param_value("chainUrlTemplate").empty() ||
            target.find("isshare") != std::string::npos ||
            !FindShare("ecpan", request.get_param_value("data"), &share)) {
            response.set_content(R"({"success":false,"code":"1001","msg":"分享不存在"})",
                                 "application/json;charset=UTF-8");
            return;
        }
        std::string bytes;
        FindFile(share.fileName, &bytes);
        Json reply{{"success", true},
                   {"code", "0"},
                   {"var",
                    {{"chainFileInfo",
                      FileRecord(request.get_param_value("data"), share.fileName, bytes.size())}}}};
        response.set_content(reply.dump(), "application/json;charset=UTF-8");
    });
    server_->Post("/drive/sharedownload.do", [this](const httplib::Request& request,
                                                    httplib::Response& response) {
        const Json body = ParseLeniently(request.body);
        // Points into `body` and stays null unless the list holds exactly one object.
        const Json* item = nullptr;
        // contains() must come before the lookups, because operator[] on a const object requires
        // the key to exist.
        if (body.is_object() && body.contains("fileIdList") && body["fileIdList"].is_array() &&
            body["fileIdList"].size() == 1 && body["fileIdList"][0].is_object()) {
            item = &body["fileIdList"][0];
        }
        // The share is the one whose identifiers the body carries.
        std::string key;
        Share share;
        {
            // The lock covers the walk over shares_; the match is copied out so it can be used
            // after the lock is released.
            std::lock_guard lock(mutex_);
            for (const auto& [id, entry] : shares_) {
                // The key cannot be read back from the identifiers, so each ecpan share's values
                // are computed and compared. shareId stands at the top of the body and appFileId
                // inside the item. The null test comes first, and a non-null item also means that
                // body is an object.
                if (item != nullptr && id.first == "ecpan" &&
                    body.value("shareId", Json()) == Json(ShareId(id.second)) &&
                    item->value("appFileId", Json()) == Json(AppFileId(id.second))) {
                    key = id.second;
                    share = entry;
                }
            }
        }
        // A non-empty key implies a non-null item, so it must be tested first. The groupId in the
        // item has to equal the one beside the list. The name is compared only when it is ASCII,
        // since ParseLeniently has turned other bytes into "?" and the names could not match.
        const bool valid =
            !key.empty() && item->value("groupId", Json()) == body.value("groupId", Json()) &&
            (!IsAscii(share.fileName) || item->value("fileName", Json()) == Json(share.fileName));
        if (!valid) {
            response.set_content(R"({"success":false,"code":"1002","msg":"参数错误"})",
                                 "application/json;charset=UTF-8");
            return;
        }
        // AddFileRoutes looks only at the name in the path, so the query lengthens the address
        // without affecting which file is served.
        const std::string address = FileAddress(share.fileName) +
                                    "?token=" + StableHex("ecpan token " + key) + StableHex(key) +
                                    "&expires=4102444800";
        response.set_content(Json{{"success", true}, {"var", {{"downloadUrl", address}}}}.dump(),
                             "application/json;charset=UTF-8");
    });
}

}  // namespace corvane::mock
