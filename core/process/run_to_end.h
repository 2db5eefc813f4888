#pragma once

// A helper program run to its end within a time bound: the one loop behind every helper the
// program waits for (7-Zip's listings and extractions, a Wine prefix's making, fontconfig's
// answer). Its piped output is read as it comes, so a chatty helper never blocks on a full
// pipe, and kept up to a bound.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/process/spawn.h"

namespace corvane {

struct ProgramRun {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;   // -1 when it did not exit by itself
    int failure = 0;     // errno when it could not start
    std::string output;  // standard output, when piped; at most the bound
    std::string errors;  // standard error, when piped; at most the bound
};

// Starts argv as `options` say and waits for it, at most `limit`. The streams `options` pipe
// are read into `output` and `errors`, each kept to `maxBytes` (the rest is read and dropped).
// Past the limit the program is killed, and with it its process group when it leads one (a
// new session). It is always reaped before this returns.
ProgramRun RunToEnd(const std::vector<std::string>& argv, const SpawnOptions& options,
                    std::chrono::milliseconds limit, std::size_t maxBytes);

// Waits for the child `pid` to end, until `deadline`; true with its wait `status` once it
// did. A child still running at the deadline is left as it is.
bool WaitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status);

}  // namespace corvane
