#pragma once

// Handing things to the desktop: a program started on its own, an address opened by the
// user's default handler. Both run without a shell, detached from this process (they outlive
// it and are never waited for), with stdin from /dev/null.

#include <string_view>

namespace corvane {

// Starts the program at `program` (GBK path) with `workDir` (GBK) as its working directory.
// False when it could not be started (missing, not executable, bad directory).
bool StartProgramDetached(std::string_view program, std::string_view workDir);

// Opens `address` (GBK: a web address or a file) with the desktop's default handler
// (xdg-open, found on PATH). False when the handler could not be started.
bool OpenWithDefaultHandler(std::string_view address);

}  // namespace corvane
