/*
 * Launches programs through SpawnProcess, with a detached thread waiting on each started child,
 * and reads /proc to tell whether a process still runs.
 */
#include "core/platform/process.h"

#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "core/process/spawn.h"

namespace corvane {

pid_t StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    const ChildStream output = options.discardOutput ? ChildStream::Null : ChildStream::Inherit;
    const SpawnedProcess child = SpawnProcess(argv, {.input = ChildStream::Null,
                                                     .output = output,
                                                     .error = output,
                                                     .workingDirectory = options.workingDirectory,
                                                     .searchPath = options.searchPath,
                                                     .newSession = true,
                                                     .environment = options.environment});
    if (child.pid < 0) {
        return -1;
    }
    const pid_t pid = child.pid;
    // The thread outlives this call, so it takes the pid by value. The exit status is dropped here
    // and cannot be collected later.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return pid;
}

bool ProcessRunning(pid_t pid) {
    if (pid <= 0) {
        return false;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return false;
    }
    // The state follows the command name, which is in parentheses and may hold spaces.
    std::size_t close = text.rfind(')');
    // In "42 (a b) S 1" the last ")" is at index 7 and the state at 9. Searching from the right
    // copes with a name that itself holds a ")".
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
           text[close + 2] != 'X';
}

}  // namespace corvane
