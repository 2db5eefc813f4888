#pragma once

#include "core/resolvers/resolver.h"

namespace corvane {

// "一二三": the share address is a share page whose last path segment is the share key. Reads
// the file's identifiers from the page, asks the drive's web API (setting drive.123pan) for
// the download information, decodes the address in its Base64 "params=" value, asks that
// address (with "&auto_redirect=0") for the final address and returns "https" + what follows
// the first "https" of that reply up to a double quote, backslashes removed. A reply without
// it gives the bare "https".
Text Resolve123pan(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
