#pragma once

#include "core/resolvers/resolver.h"

namespace corvane {

// "飞书": the share address is a file share page. Visits it twice, the second time with the
// cookies the first visit set, and builds "https://" + the page's first storage API host +
// "/space/api/box/stream/download/all/" + the file's token. The first visit's cookies replace
// context.feishuCookies: the download must carry them too.
Text ResolveFeishu(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
