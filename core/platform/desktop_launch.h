#pragma once

// Handing things to the desktop: an address opened by the user's default handler, without a
// shell, detached from this process (it outlives it and is never waited for), with stdin from
// /dev/null.

#include <string_view>

namespace corvane {

// Opens `address` (GBK: a web address or a file) with the desktop's default handler
// (xdg-open, found on PATH). False when the handler could not be started.
bool OpenWithDefaultHandler(std::string_view address);

}  // namespace corvane
