#pragma once

// The command line of the unattended mode: the whole job without clicks, for scripted
// installs and the demo.
//
//   corvane --unattended --download-dir D --install-dir I [--screenshots DIR]
//           [--time-limit SECONDS]

#include <optional>
#include <string>
#include <vector>

#include "core/text/text.h"

namespace corvane {

struct UnattendedOptions {
    // Absolute, with one trailing "/", in GBK like the directory boxes they go into.
    Text downloadDir;
    Text installDir;
    // Where a picture of the window is saved at every step (UTF-8 path); empty: none.
    std::string screenshotDir;
    // The run gives up once this much time has passed since the program started.
    int timeLimitSeconds = 3600;
};

// Reads the arguments that follow "--unattended". Relative directories are taken from the
// current directory. On a missing or malformed argument, nullopt and `error` says which.
std::optional<UnattendedOptions> ParseUnattendedArguments(const std::vector<std::string>& args,
                                                          std::string* error);

}  // namespace corvane
