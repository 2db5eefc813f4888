#pragma once

// Starting other programs: always from an argument list, never through a shell.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct ProcessOptions {
    // The child's working directory (UTF-8); empty: ours.
    std::string workingDirectory;
    // Standard output and error to /dev/null; otherwise the child shares ours. Standard input
    // is always /dev/null, and no other descriptor of ours reaches the child.
    bool discardOutput = true;
    // Look argv[0] up on PATH when it holds no "/".
    bool searchPath = false;
    // Our environment with these changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> environment{};
};

// Starts argv[0] (a path, UTF-8) with the arguments that follow, in a session of its own, and
// returns its process id, or -1 when it cannot be started (missing, not executable, a working
// directory that cannot be entered). The child is reaped in the
// background when it ends, so no zombie is left behind.
pid_t StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Whether the process `pid` still runs (a zombie counts as ended).
bool ProcessRunning(pid_t pid);

}  // namespace corvane
