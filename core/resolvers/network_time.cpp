#include "core/resolvers/network_time.h"

#include <curl/curl.h>

#include <algorithm>

#include "core/http/local_request.h"
#include "core/resolvers/com_request.h"
#include "core/text/cutters.h"

namespace corvane {
namespace {

constexpr std::chrono::hours kChinaOffset{8};
// The request's own limit for each phase.
constexpr long kTimeRequestSeconds = 15;

}  // namespace

std::optional<std::chrono::local_seconds> NetworkTime(const Text& address,
                                                      const std::string& caBundle,
                                                      ReplyProvider* replies,
                                                      TimeDeadline deadline) {
    long seconds = kTimeRequestSeconds;
    if (deadline) {
        // The time is one exchange of a resolution: it ends by the resolution's deadline.
        const auto left =
            std::chrono::ceil<std::chrono::seconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        seconds = std::min<long>(seconds, left.count());
    }
    Text responseHeaders;
    ComRequest(address, {.method = kMethodHead,
                         .responseHeaders = &responseHeaders,
                         .timeoutSeconds = static_cast<int>(seconds),
                         .caBundle = caBundle,
                         .replies = replies});
    const Text date = TextBetween(responseHeaders, "Date:", "\r\n");
    if (date.empty()) {
        return std::nullopt;
    }
    const time_t when = curl_getdate(date.c_str(), nullptr);
    if (when == -1) {
        return std::nullopt;
    }
    return std::chrono::local_seconds{std::chrono::seconds{when}} + kChinaOffset;
}

Text NetworkTimestampMs(const Settings& settings, ReplyProvider* replies, TimeDeadline deadline) {
    const auto time = NetworkTime(settings.netTimeServer, settings.tlsCaBundle, replies, deadline);
    if (!time) {
        return "";
    }
    // Counted from 1970-01-01 08:00:00, the shifted calendar value gives the Unix time.
    const std::chrono::local_seconds epoch =
        std::chrono::local_days{std::chrono::year{1970} / 1 / 1} + kChinaOffset;
    return std::to_string((*time - epoch).count()) + "000";
}

}  // namespace corvane
