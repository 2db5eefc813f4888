#pragma once

// What every share-link resolver is: a plain function from a share address to a direct
// download address. A resolver never throws and never shows anything; a failure ends in a text
// returned like an address (an empty text, "获取失败", a partly built address…), which the
// engine then refuses.

#include "core/config/settings.h"
#include "core/text/text.h"

namespace corvane {

// What a resolver may read, and the one thing it may write.
struct ResolverContext {
    const Settings& settings;  // service addresses, keys, trusted certificates
    Text driveToken;           // the document's 网盘token
    Text feishuCookies;        // written by the 飞书 resolver for the engine's requests
};

using Resolver = Text (*)(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
