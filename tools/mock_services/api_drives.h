#pragma once

// What the imitated 钛盘, 小飞机 and 蓝奏云优享版 APIs know: their shares, the 小飞机
// account, the service keys and the issued tokens. Shared by their route files.

#include <httplib.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/mock_services/service_aes.h"

namespace corvane::mock {

struct ApiShare {
    std::string fileName;  // served at /files/<fileName>
    std::string fileIds;
    std::string ownerId;
};

struct ApiDrives {
    std::mutex mutex;
    std::map<std::string, std::string> taipanShares;  // ukey -> file name
    std::string taipanChallenge = "kR2 x9";           // as written in the JSON reply
    std::map<std::string, std::string> taipanTokens;  // token -> the captcha it was issued for
    int issued = 0;

    std::map<std::string, ApiShare> feijipanShares;  // shareId -> share
    std::map<std::string, ApiShare> ilanzouShares;
    std::string feijipanAccount = "demo";
    std::string feijipanPassword = "demo";
    std::string feijipanUserId = "713305";
    std::map<std::string, bool> appTokens;
    std::string keyFeijipan = "dingHao-disk-app";
    std::string keyIlanzou = "lanZouY-disk-app";
    std::string clockDate;  // empty: the current time
};

// The fields of a form body in order, decoded (%XX and "+").
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body);

// A JSON reply.
void ReplyJson(httplib::Response& response, const std::string& json);

// Whether the query holds the device fields both APIs require (devType=6, devModel=Chrome,
// a 21-digit uuid, extra=2) and a timestamp that decrypts to a millisecond count.
bool ValidDeviceQuery(const httplib::Request& request, const std::string& key, HexLetters letters);

// The paging fields of a share listing: type=0, offset=1, limit=60.
bool ValidListingQuery(const httplib::Request& request);

// A listing reply whose one item is the share's file.
std::string ListingJson(const ApiShare& share);

// Answers the redirect endpoint of both APIs: a 302 to /files/<name> of `origin` when the
// download identifier, the authorisation and the timestamp decrypt under `key` to a share's
// fileIds|userId, fileIds|ts and ts; userId is `accountUserId` (the logged-in account) or,
// when that is empty, the share's owner.
void AnswerFileRedirect(const httplib::Request& request, httplib::Response& response,
                        const std::string& origin, const std::string& key, HexLetters letters,
                        const std::map<std::string, ApiShare>& shares,
                        const std::string& accountUserId);

}  // namespace corvane::mock
