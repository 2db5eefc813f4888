#pragma once

#include "core/resolvers/resolver.h"

namespace corvane {

// "云解析": a self-hosted sharing site whose share addresses are base + "s/" + key. Asks the
// site's share API (a PUT to base + "api/v3/share/download/" + key) and returns the address of
// a reply in the compact success form {"code":0,"data":"…","msg":""}, with each "\u0026"
// turned into "&"; any other reply gives "".
Text ResolveShareApi(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
