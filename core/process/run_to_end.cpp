/*
 * Runs a helper under a single deadline, fixed before the spawn so that reading and waiting share
 * it. RunToEnd starts the child, ReadUntil drains its pipes, and WaitForExit then collects its
 * status. Reading comes first because a child blocked on a full pipe could not exit.
 */
#include "core/process/run_to_end.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Reads the piped streams until both end or the deadline passes; false at the deadline.
bool ReadUntil(int (&fds)[2], std::string* (&sinks)[2], std::size_t maxBytes,
               Clock::time_point deadline) {
    // A stream that is not piped arrives as -1; with neither piped, the loop is skipped.
    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // poll ignores negative descriptors, so a finished stream can keep its slot.
        pollfd wait[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        const int ready = poll(wait, 2, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (ready < 0 && errno != EINTR) {
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || (wait[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char block[1 << 16];
            const ssize_t n = read(fds[i], block, sizeof block);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // End of file or a read error retires the stream; the -1 also keeps RunToEnd from
            // closing it twice.
            if (n <= 0) {
                close(fds[i]);
                fds[i] = -1;
                continue;
            }
            // With 10 bytes of room left and 4096 read, 10 are kept and the rest dropped.
            if (sinks[i]->size() < maxBytes) {
                sinks[i]->append(block, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                              maxBytes - sinks[i]->size()));
            }
        }
    }
    return true;
}

}  // namespace

ProgramRun RunToEnd(const std::vector<std::string>& argv, const SpawnOptions& options,
                    std::chrono::milliseconds limit, std::size_t maxBytes) {
    ProgramRun run;
    const auto deadline = Clock::now() + limit;
    const SpawnedProcess child = SpawnProcess(argv, options);
    if (child.pid < 0) {
        run.failure = child.failure;
        return run;
    }
    run.started = true;
    // Closing our end of a piped input gives the child end of file.
    if (child.input >= 0) {
        close(child.input);
    }
    int fds[2] = {child.output, child.errorOutput};
    std::string* sinks[2] = {&run.output, &run.errors};
    int status = 0;
    const bool ended =
        ReadUntil(fds, sinks, maxBytes, deadline) && WaitForExit(child.pid, deadline, status);
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (!ended) {
        run.timedOut = true;
        // A leader of its own session takes what it started with it.
        if (options.newSession) {
            // A session leader's process group has the leader's pid as its number; the negative
            // pid signals that whole group.
            kill(-child.pid, SIGKILL);
        }
        kill(child.pid, SIGKILL);
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        return run;
    }
    // A child ended by a signal keeps exitCode at -1 with timedOut false.
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

bool WaitForExit(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        // Asked before the clock is checked, so a child that has already ended is collected even
        // past the deadline.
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

}  // namespace corvane
