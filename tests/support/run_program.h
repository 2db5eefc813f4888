#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct ProgramResult {
    int exitCode = -1;  // -1 when the program was killed or could not start
    bool timedOut = false;
    std::string out;
    std::string err;
    // The largest resident size the program reached, in KiB.
    long peakKilobytes = 0;
};

// Runs `argv` (no shell) with the environment of this process changed by `env` (a value of
// nullopt removes the variable), waits at most `limit`, and kills the program if it is still
// running then. `started` hears the program's process id once it runs (a test that kills it).
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(30),
                         const std::function<void(int pid)>& started = {});

}  // namespace corvane::test
