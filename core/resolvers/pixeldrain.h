#pragma once

#include "core/resolvers/resolver.h"

namespace corvane {

// "pixeldrain": the share address is a file page whose last path segment is the file's
// identifier; the service's file API (setting drive.pixeldrain) serves the file itself, so the
// address is rewritten without any request: origin + "/api/file/" + identifier + "?download".
Text ResolvePixeldrain(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
