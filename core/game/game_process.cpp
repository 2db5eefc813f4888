/*
 * Runs a GameCommand in one of two ways: to its end within a limit, or started, watched briefly
 * and left alive. Both take their log, folder and environment from the same options. A child that
 * outlasts the watch is handed to a detached thread that waits for it.
 */
#include "core/game/game_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/process/run_to_end.h"
#include "core/process/spawn.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

SpawnOptions OptionsFor(const GameCommand& command, bool newSession) {
    SpawnOptions options;
    const ChildStream log = command.logFile.empty() ? ChildStream::Null : ChildStream::Append;
    options.output = log;
    options.error = log;
    options.appendTo = command.logFile;
    options.workingDirectory = command.workingDirectory;
    options.newSession = newSession;
    options.environment = command.environment;
    return options;
}

}  // namespace

// The helper leads a process group of its own: what it started goes with it at the limit.
HelperRun RunHelper(const GameCommand& command, std::chrono::milliseconds limit) {
    return RunToEnd(command.argv, OptionsFor(command, true), limit, 0);
}

HelperRun RunHelperForOutput(const GameCommand& command, std::chrono::milliseconds limit,
                             std::string& output, std::size_t maxBytes) {
    SpawnOptions options = OptionsFor(command, true);
    // Standard error keeps the target OptionsFor gave it, so a helper's complaints stay out of the
    // answer its caller reads.
    options.output = ChildStream::Pipe;
    HelperRun run = RunToEnd(command.argv, options, limit, maxBytes);
    output = std::move(run.output);
    return run;
}

WatchedStart StartWatched(const GameCommand& command, std::chrono::milliseconds watch) {
    WatchedStart start;
    const SpawnedProcess child = SpawnProcess(command.argv, OptionsFor(command, true));
    if (child.pid < 0) {
        start.failure = child.failure;
        return start;
    }
    start.pid = child.pid;
    int status = 0;
    if (WaitForExit(child.pid, Clock::now() + watch, status)) {
        // exitCode keeps -1 after a signal and signal keeps 0 after a normal exit, which lets the
        // caller tell the two apart.
        if (WIFEXITED(status)) {
            start.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            start.signal = WTERMSIG(status);
        }
        return start;
    }
    start.running = true;
    const pid_t pid = child.pid;
    try {
        // The thread outlives this call, so it holds a copy of the pid and no reference into the
        // frame. Without its waitpid an ended game would stay a zombie for as long as we run.
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the game is reaped when we end, as every orphan is.
    }
    return start;
}

}  // namespace corvane
