#pragma once

// Running a share-link resolver on replies cut from the input, without a network: every
// exchange of the resolver takes the next reply, in order.
//
//     SHARE ADDRESS [TAB DRIVE TOKEN]
//     ====
//     first reply: header block, blank line (CR LF CR LF), body
//     ====
//     second reply ...
//
// A reply without a blank line is a body alone, under "HTTP/1.1 200 OK". Exchanges beyond the
// replies fail as an unreachable server does.

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.h"
#include "core/http/reply_provider.h"
#include "core/resolvers/resolver.h"
#include "fuzz/fuzz_support.h"

namespace corvane::fuzz {

inline constexpr std::string_view kReplySeparator = "\n====\n";

class ScriptedReplies : public ReplyProvider {
  public:
    explicit ScriptedReplies(std::vector<std::string_view> replies)
        : replies_(std::move(replies)) {}

    std::optional<ProvidedReply> Answer(const Text& /*url*/) override {
        if (asked_++ >= replies_.size()) {
            return std::nullopt;
        }
        const std::string_view reply = replies_[asked_ - 1];
        const std::size_t blank = reply.find("\r\n\r\n");
        if (blank == std::string_view::npos) {
            return ProvidedReply{"HTTP/1.1 200 OK\r\n\r\n", Bytes(reply)};
        }
        return ProvidedReply{Bytes(reply.substr(0, blank + 4)), Bytes(reply.substr(blank + 4))};
    }

    // How many exchanges the resolver made.
    std::size_t Asked() const { return asked_; }

  private:
    std::vector<std::string_view> replies_;
    std::size_t asked_ = 0;
};

struct ResolverRun {
    Text shareAddress;
    Text driveToken;
    Text result;
    Text feishuCookies;
    std::size_t exchanges = 0;
};

// Every service address points at a loopback port nobody serves, so that even an exchange
// that missed the replies in hand could reach nothing outside.
inline Settings LoopbackSettings() {
    static const std::string kNowhere = "http://127.0.0.1:9";
    Settings settings;
    for (std::string* origin :
         {&settings.docsTencent, &settings.docsShimo, &settings.driveChaoxing, &settings.driveEcpan,
          &settings.drivePixeldrain, &settings.drive123pan, &settings.driveTaipan,
          &settings.driveFeijipan, &settings.driveIlanzou, &settings.netIpLookup,
          &settings.netTimeServer}) {
        *origin = kNowhere;
    }
    return settings;
}

// Runs `resolver` on the input and checks that it asked at most `maxExchanges` times.
inline ResolverRun RunResolver(const std::uint8_t* data, std::size_t size, Resolver resolver,
                               std::size_t maxExchanges) {
    static const bool curlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    FUZZ_CHECK(curlReady);
    static const Settings settings = LoopbackSettings();

    std::vector<std::string_view> parts = Parts(AsText(data, size), kReplySeparator);
    const std::string_view head = parts.front();
    parts.erase(parts.begin());
    const std::size_t tab = head.find('\t');

    ResolverRun run;
    run.shareAddress = Text(head.substr(0, tab));
    run.driveToken = tab == std::string_view::npos ? Text() : Text(head.substr(tab + 1));
    ScriptedReplies replies(std::move(parts));
    ResolverContext context{settings, run.driveToken, {}, &replies};
    run.result = resolver(run.shareAddress, context);
    run.feishuCookies = context.feishuCookies;
    run.exchanges = replies.Asked();
    FUZZ_CHECK(run.exchanges <= maxExchanges);
    return run;
}

// Whether `text` holds a line end, which no address handed to the engine may.
inline bool HoldsLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace corvane::fuzz
