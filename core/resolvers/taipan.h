#pragma once

// 钛盘: the share address ends with the file's key; the drive's API hands out the download
// address to a caller that fetched a challenge and exchanged it for a token.

#include "core/resolvers/resolver.h"

namespace corvane {

// Three form posts to the drive's API (context.settings.driveTaipan): the challenge, the
// token, the download request. Returns the "data" of the last reply; empty when it has none.
Text ResolveTaipan(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
