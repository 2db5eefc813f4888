#pragma once

#include "core/resolvers/resolver.h"

namespace corvane {

// "亿方云": the share address is base + "share/" + unique name. Reads the shared file's
// identifier after the first "file_" (any letter case) of the share page and returns the
// download endpoint under the same base: base + "apps/files/download?file_id=" + identifier +
// "&scenario=share&unique_name=" + unique name. The address it builds is not requested.
Text ResolveYifangyun(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
