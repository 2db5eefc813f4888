/*
 * Checks requests and writes replies for the imitated drive APIs, keeping no state of its own.
 * Encrypted query values pass through DecryptServiceHex, which yields nothing for malformed input,
 * and the callers test that before using the text. AnswerFileRedirect joins these parts: it finds
 * the share, decrypts three values, compares them with the share's identifiers and then redirects.
 * Keys, letter case and shares come from the caller, so one set of functions can serve several
 * services.
 */
#include "tools/mock_services/api_drives.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace corvane::mock {
namespace {

// Accepts one letter case only: with Upper, 'C' gives 12 and 'c' gives -1. A service's own
// spelling of hex is thus part of what is checked.
int HexDigit(char c, HexLetters letters) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char first = letters == HexLetters::Upper ? 'A' : 'a';
    if (c >= first && c < first + 6) {
        return c - first + 10;
    }
    return -1;
}

// The length must match exactly; with a count of 0, empty text passes, so IsTimestamp tests for
// empty text first.
bool AllDigits(const std::string& text, std::size_t count) {
    return text.size() == count &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A millisecond timestamp: 13 digits today, fewer for dates before 2001.
bool IsTimestamp(const std::string& text) {
    return !text.empty() && text.size() <= 13 && AllDigits(text, text.size());
}

}  // namespace

std::optional<std::string> DecryptServiceHex(const std::string& key, const std::string& hex,
                                             HexLetters letters) {
    // AES-128 needs a 16-byte key, and 32 hex digits make one 16-byte block. A missing query
    // parameter reads as empty text and is refused here too.
    if (key.size() != 16 || hex.empty() || hex.size() % 32 != 0) {
        return std::nullopt;
    }
    std::string cipher;
    for (std::size_t k = 0; k < hex.size(); k += 2) {
        const int high = HexDigit(hex[k], letters);
        const int low = HexDigit(hex[k + 1], letters);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        cipher += static_cast<char>(high * 16 + low);
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    // The extra block leaves the room that OpenSSL may need beyond the input length while
    // decrypting.
    std::string plain(cipher.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    int last = 0;
    // ECB takes no initialisation vector, hence the null argument. Padding is on by default, so
    // the final step fails when the last block does not end in valid padding, as a wrong key
    // nearly always causes. For a 13-digit timestamp in one block, the update writes 0 bytes and
    // the final step 13.
    if (context == nullptr ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &last) != 1) {
        return std::nullopt;
    }
    // Cuts off the padding and the spare room, so that callers can compare the text exactly.
    plain.resize(static_cast<std::size_t>(written + last));
    return plain;
}

// Keeps duplicates and order, which a map would lose. An empty body gives no fields, while "a=1&"
// gives a second field with empty name and value.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
    auto decode = [](const std::string& text) {
        std::string out;
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (text[k] == '+') {
                out += ' ';
            } else if (text[k] == '%' && k + 2 < text.size() &&
                       std::isxdigit(static_cast<unsigned char>(text[k + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(text[k + 2]))) {
                // Both digits were checked above, so stoi cannot throw; an incomplete or invalid
                // escape such as "%4" or "%zz" is kept as written.
                out += static_cast<char>(std::stoi(text.substr(k + 1, 2), nullptr, 16));
                k += 2;
            } else {
                out += text[k];
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t from = 0;
    while (from <= body.size() && !body.empty()) {
        std::size_t end = body.find('&', from);
        const std::string item = body.substr(from, end == std::string::npos ? end : end - from);
        const std::size_t equals = item.find('=');
        // Splitting comes before decoding, so an escaped separator stays in its field: "a%3Db=c+d"
        // gives "a=b" and "c d". An item without "=" is all name.
        fields.emplace_back(decode(item.substr(0, equals)),
                            equals == std::string::npos ? "" : decode(item.substr(equals + 1)));
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
    return fields;
}

void ReplyJson(httplib::Response& response, const std::string& json) {
    response.set_content(json, "application/json;charset=UTF-8");
}

bool ValidDeviceQuery(const httplib::Request& request, const std::string& key, HexLetters letters) {
    // The optional is tested before it is read in the condition below, so a bad timestamp refuses
    // the query.
    const auto timestamp = DecryptServiceHex(key, request.get_param_value("timestamp"), letters);
    return request.get_param_value("devType") == "6" &&
           request.get_param_value("devModel") == "Chrome" &&
           AllDigits(request.get_param_value("uuid"), 21) &&
           request.get_param_value("extra") == "2" && timestamp && IsTimestamp(*timestamp);
}

// Values are compared as text, so "060" is refused, as is an absent field.
bool ValidListingQuery(const httplib::Request& request) {
    return request.get_param_value("type") == "0" && request.get_param_value("offset") == "1" &&
           request.get_param_value("limit") == "60";
}

// fileIds and ownerId go in without quotes and must be valid JSON values such as numbers. The file
// name is quoted but not escaped, so it must hold no quote or backslash.
std::string ListingJson(const ApiShare& share) {
    return R"({"code":200,"list":[{"fileIds":)" + share.fileIds + R"(,"fileName":")" +
           share.fileName + R"(","map":{"userId":)" + share.ownerId + "}}]}";
}

// Takes no lock and keeps a reference into `shares`, so the map must not change during the call.
void AnswerFileRedirect(const httplib::Request& request, httplib::Response& response,
                        const std::string& origin, const std::string& key, HexLetters letters,
                        const std::map<std::string, ApiShare>& shares,
                        const std::string& accountUserId) {
    const auto share = shares.find(request.get_param_value("shareId"));
    const auto downloadId = DecryptServiceHex(key, request.get_param_value("downloadId"), letters);
    const auto auth = DecryptServiceHex(key, request.get_param_value("auth"), letters);
    const auto timestamp = DecryptServiceHex(key, request.get_param_value("timestamp"), letters);
    // Malformed or unknown input answers -2; everything read through an optional or the iterator
    // further down depends on this check coming first.
    if (share == shares.end() || !downloadId || !auth || !timestamp || !IsTimestamp(*timestamp) ||
        request.get_param_value("enable") != "1" || request.get_param_value("devType") != "6" ||
        !AllDigits(request.get_param_value("uuid"), 21)) {
        ReplyJson(response, R"({"code":-2,"msg":"参数错误"})");
        return;
    }
    const ApiShare& file = share->second;
    const std::string userId = accountUserId.empty() ? file.ownerId : accountUserId;
    // With fileIds 55, user 7 and timestamp 1700000000000, the texts must be "55|7" and
    // "55|1700000000000". The second ties the authorisation to the timestamp of the same request.
    // Well-formed values that do not match answer -3.
    if (*downloadId != file.fileIds + "|" + userId || *auth != file.fileIds + "|" + *timestamp) {
        ReplyJson(response, R"({"code":-3,"msg":"无权下载"})");
        return;
    }
    response.status = 302;
    response.set_header("Location", origin + "/files/" + file.fileName);
}

}  // namespace corvane::mock
