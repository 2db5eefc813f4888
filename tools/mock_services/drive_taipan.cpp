// The 钛盘 API: a challenge, a token for the challenge's captcha, then the download address
// for a share's key with that token and captcha. The captcha is the challenge in GBK,
// form-encoded; a wrong one gets no token, and a wrong token or key no address.

#include <httplib.h>
#include <iconv.h>

#include <nlohmann/json.hpp>

#include "tools/mock_services/api_drives.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::mock {
namespace {

// The challenge's text (its JSON escapes decoded) in GBK, as the client must send it back.
std::string ChallengeInGbk(const std::string& jsonText) {
    const nlohmann::json parsed = nlohmann::json::parse("\"" + jsonText + "\"", nullptr, false);
    if (!parsed.is_string()) {
        return {};
    }
    std::string utf8 = parsed.get<std::string>();
    iconv_t convert = iconv_open("CP936", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) {
        return {};
    }
    // A character takes at most two bytes in GBK and at least one in UTF-8, so twice the input
    // size is enough.
    std::string gbk(utf8.size() * 2 + 4, '\0');
    char* in = utf8.data();
    std::size_t inLeft = utf8.size();
    char* out = gbk.data();
    std::size_t outLeft = gbk.size();
    const bool converted = iconv(convert, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1);
    iconv_close(convert);
    // iconv lowers outLeft as it writes, so what remains is the unused tail. For "你" the input is
    // 3 bytes and the buffer 10; 2 bytes are written, outLeft ends at 8 and the string is cut to
    // 2.
    gbk.resize(gbk.size() - outLeft);
    // A failed conversion drops the part already written instead of returning a shortened captcha.
    return converted ? gbk : std::string();
}

// The field names of a form body, in order.
std::vector<std::string> FieldNames(
    const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<std::string> names;
    for (const auto& field : fields) {
        names.push_back(field.first);
    }
    return names;
}

}  // namespace

void MockServices::AddTaipanRoutes() {
    server_->Post("/api_v2/token", [this](const httplib::Request& request,
                                          httplib::Response& response) {
        const auto fields = FormFields(request.body);
        // Comparing the whole list of names fixes the number and order of the fields. It must come
        // first in each condition below, since it is what makes the fields[...] indexes valid.
        const std::vector<std::string> names = FieldNames(fields);
        std::lock_guard lock(apiDrives_->mutex);
        if (names == std::vector<std::string>{"action"} && fields[0].second == "challenge") {
            // The challenge goes out with its JSON escapes still in place; the client decodes
            // them, as ChallengeInGbk does for the comparison.
            ReplyJson(response, R"({"status":1,"data":")" + apiDrives_->taipanChallenge + "\"}");
        } else if (names == std::vector<std::string>{"action", "captcha", "token"} &&
                   fields[0].second == "token" && fields[2].second.empty() &&
                   fields[1].second == ChallengeInGbk(apiDrives_->taipanChallenge)) {
            const std::string token = "t" + std::to_string(++apiDrives_->issued) + "Zq";
            // The token is stored with its captcha, so the file request can be checked against
            // that pair even after the challenge has been changed.
            apiDrives_->taipanTokens[token] = fields[1].second;
            ReplyJson(response, R"({"status":1,"data":")" + token + "\"}");
        } else {
            ReplyJson(response, R"({"status":0,"debug":"bad request"})");
        }
    });
    server_->Post("/api_v2/file", [this](const httplib::Request& request,
                                         httplib::Response& response) {
        const auto fields = FormFields(request.body);
        std::lock_guard lock(apiDrives_->mutex);
        // Here the token comes before the captcha, the reverse of the token request, and any other
        // order is refused.
        if (FieldNames(fields) != std::vector<std::string>{"action", "ukey", "token", "captcha"} ||
            fields[0].second != "download_req") {
            ReplyJson(response, R"({"status":0,"debug":"bad request"})");
            return;
        }
        const auto share = apiDrives_->taipanShares.find(fields[1].second);
        const auto token = apiDrives_->taipanTokens.find(fields[2].second);
        // The end() tests must precede the captcha comparison, which dereferences token. A token
        // is not removed after use, so it can fetch several files.
        if (share == apiDrives_->taipanShares.end() || token == apiDrives_->taipanTokens.end() ||
            token->second != fields[3].second) {
            ReplyJson(response, R"({"status":0,"debug":"file unavailable"})");
            return;
        }
        ReplyJson(response,
                  R"({"status":1,"data":")" + Origin() + "/files/" + share->second + "\"}");
    });
}

// Expects the inside of a JSON string without the surrounding quotes, because both the reply and
// ChallengeInGbk add them.
void MockServices::SetTaipanChallenge(const std::string& jsonText) {
    std::lock_guard lock(apiDrives_->mutex);
    apiDrives_->taipanChallenge = jsonText;
}

// Called through AddShare. An id that is already present is overwritten and gets new numbers.
bool MockServices::AddApiShare(const std::string& drive, const std::string& id,
                               const std::string& fileName) {
    std::lock_guard lock(apiDrives_->mutex);
    // The same counter numbers the tokens, so serials can have gaps. Serial 5 gives the numbers
    // 3370005 and 52005.
    const int serial = ++apiDrives_->issued;
    const ApiShare share{fileName, std::to_string(3370000 + serial),
                         std::to_string(52000 + serial)};
    if (drive == "taipan") {
        // This drive's replies need only the file name, so the numbers in share are not stored.
        apiDrives_->taipanShares[id] = fileName;
    } else if (drive == "feijipan") {
        apiDrives_->feijipanShares[id] = share;
    } else if (drive == "ilanzou") {
        apiDrives_->ilanzouShares[id] = share;
    } else {
        return false;
    }
    return true;
}

}  // namespace corvane::mock
