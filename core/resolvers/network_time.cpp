#include "core/resolvers/network_time.h"

#include <curl/curl.h>

#include "core/http/local_request.h"
#include "core/resolvers/com_request.h"
#include "core/text/cutters.h"

namespace corvane {
namespace {

constexpr std::chrono::hours kChinaOffset{8};

}  // namespace

std::optional<std::chrono::local_seconds> NetworkTime(const Text& address,
                                                      const std::string& caBundle,
                                                      ReplyProvider* replies) {
    Text responseHeaders;
    ComRequest(address, {.method = kMethodHead,
                         .responseHeaders = &responseHeaders,
                         .caBundle = caBundle,
                         .replies = replies});
    const Text date = TextBetween(responseHeaders, "Date:", "\r\n");
    if (date.empty()) {
        return std::nullopt;
    }
    const time_t seconds = curl_getdate(date.c_str(), nullptr);
    if (seconds == -1) {
        return std::nullopt;
    }
    return std::chrono::local_seconds{std::chrono::seconds{seconds}} + kChinaOffset;
}

Text NetworkTimestampMs(const Settings& settings, ReplyProvider* replies) {
    const auto time = NetworkTime(settings.netTimeServer, settings.tlsCaBundle, replies);
    if (!time) {
        return "";
    }
    // Counted from 1970-01-01 08:00:00, the shifted calendar value gives the Unix time.
    const std::chrono::local_seconds epoch =
        std::chrono::local_days{std::chrono::year{1970} / 1 / 1} + kChinaOffset;
    return std::to_string((*time - epoch).count()) + "000";
}

}  // namespace corvane
