#pragma once

// What every share-link resolver is: a plain function from a share address to a direct
// download address. A resolver never throws and never shows anything; a failure ends in a text
// returned like an address (an empty text, "获取失败", a partly built address…), which the
// engine then refuses.

#include <chrono>
#include <optional>

#include "core/config/settings.h"
#include "core/http/reply_provider.h"
#include "core/text/text.h"

namespace corvane {

// What a resolver may read, and the one thing it may write.
struct ResolverContext {
    const Settings& settings;  // service addresses, keys, trusted certificates, reply cap
    Text driveToken;           // the document's 网盘token
    Text feishuCookies;        // written by the 飞书 resolver for the engine's requests
    // Tests only: the drive's replies in hand, answering every exchange instead of the network.
    ReplyProvider* replies = nullptr;
    // When given, no exchange with the drive starts past it and none runs beyond it: a
    // resolution out of time ends as one whose drive did not answer.
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

using Resolver = Text (*)(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
