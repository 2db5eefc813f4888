#pragma once

#include "core/resolvers/resolver.h"

namespace corvane {

// "超星云": the share address is the file's identifier on the drive and the drive token its
// encrypted identifier. Asks the drive's download endpoint (setting drive.chaoxing) without
// following the redirect and returns the redirect's address: the rest of the first line that
// begins exactly with "Location: ", or "" when there is none.
Text ResolveChaoxing(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
