#include "core/game/game_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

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

// Waits for `pid` until `deadline`; true with `status` once it ended.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return done == pid;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The helper is the leader of its own process group: what it started goes with it.
void KillGroup(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

HelperRun Finish(pid_t pid, Clock::time_point deadline) {
    HelperRun run;
    run.started = true;
    int status = 0;
    if (!WaitUntil(pid, deadline, status)) {
        run.timedOut = true;
        KillGroup(pid);
        return run;
    }
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace

HelperRun RunHelper(const GameCommand& command, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const SpawnedProcess child = SpawnProcess(command.argv, OptionsFor(command, true));
    if (child.pid < 0) {
        HelperRun run;
        run.failure = child.failure;
        return run;
    }
    return Finish(child.pid, deadline);
}

HelperRun RunHelperForOutput(const GameCommand& command, std::chrono::milliseconds limit,
                             std::string& output, std::size_t maxBytes) {
    const auto deadline = Clock::now() + limit;
    SpawnOptions options = OptionsFor(command, true);
    options.output = ChildStream::Pipe;
    const SpawnedProcess child = SpawnProcess(command.argv, options);
    if (child.pid < 0) {
        HelperRun run;
        run.failure = child.failure;
        return run;
    }
    output.clear();
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd wait{child.output, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 200))) < 0 &&
            errno != EINTR) {
            break;
        }
        if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char block[4096];
        const ssize_t n = read(child.output, block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output.append(block, std::min(static_cast<std::size_t>(n), maxBytes - output.size()));
        if (output.size() >= maxBytes) {
            break;
        }
    }
    close(child.output);
    return Finish(child.pid, deadline);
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
    if (WaitUntil(child.pid, Clock::now() + watch, status)) {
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
