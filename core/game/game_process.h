#pragma once

// The processes of a game's start: helpers run to their end within a time bound (the prefix's
// making, the registry, fontconfig's answer), and the game itself, started to live on after
// us and watched for its first seconds. Their output goes to the game's log.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/process/run_to_end.h"

namespace corvane {

struct GameCommand {
    std::vector<std::string> argv{};  // argv[0] an absolute path
    std::string workingDirectory{};   // empty: ours
    std::map<std::string, std::optional<std::string>> environment{};
    std::string logFile{};  // standard output and error append here; empty: discarded
};

// A helper's run: started, timed out, its exit code or why it could not start (its output
// goes to the log, or to RunHelperForOutput's caller).
using HelperRun = ProgramRun;

// Runs `command` to its end, at most `limit`: past it the helper and its process group are
// killed.
HelperRun RunHelper(const GameCommand& command, std::chrono::milliseconds limit);

// RunHelper, with the helper's standard output (at most `maxBytes`) handed back instead of
// going to the log.
HelperRun RunHelperForOutput(const GameCommand& command, std::chrono::milliseconds limit,
                             std::string& output, std::size_t maxBytes = 4096);

struct WatchedStart {
    int failure = 0;       // errno when it could not start at all
    pid_t pid = -1;        // the game's process, when it started
    bool running = false;  // still running when the watch ended
    int exitCode = -1;     // when it ended during the watch: its code (-1: by a signal)
    int signal = 0;        // the signal that ended it, if one did
};

// Starts `command` in a session of its own (it outlives us) and watches it for `watch`: a
// process that ends within it is reported with its code; one still running is left to run,
// and reaped in the background when it ends.
WatchedStart StartWatched(const GameCommand& command, std::chrono::milliseconds watch);

}  // namespace corvane
