#pragma once

// One run of a helper program (7-Zip's) whose output is read whole, within a time limit.

#include <chrono>
#include <string>
#include <vector>

#include "core/process/run_to_end.h"

namespace corvane {

using ChildRun = ProgramRun;

// Runs argv (the program looked up on PATH) and waits for it, at most `limit`; a child still
// running then is killed. Each output keeps at most `maxBytes`.
ChildRun RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                  std::size_t maxBytes = 64u << 20);

}  // namespace corvane
