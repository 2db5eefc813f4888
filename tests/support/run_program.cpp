/*
 * Starts a child process and gathers its two output streams, its exit code and its peak memory.
 * One poll loop drains both pipes together, so a child that fills one of them is not left blocked
 * while the other is being read. The loop ends when both pipes reach end of file or the deadline
 * passes. Only then is the child reaped, which yields the status and the memory figure.
 */
#include "tests/support/run_program.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "core/process/spawn.h"

namespace corvane::test {

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         std::chrono::milliseconds limit,
                         const std::function<void(int pid)>& started) {
    ProgramResult result;
    const SpawnedProcess child = SpawnProcess(argv, {.input = ChildStream::Null,
                                                     .output = ChildStream::Pipe,
                                                     .error = ChildStream::Pipe,
                                                     .searchPath = true,
                                                     .environment = env});
    // No process exists here, so the reason goes into err and exitCode keeps its initial -1.
    if (child.pid < 0) {
        result.err = std::strerror(child.failure);
        return result;
    }
    const pid_t pid = child.pid;
    if (started) {
        started(pid);
    }

    // The clock starts after the callback, so time spent in `started` does not count against
    // `limit`.
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{child.output, POLLIN, 0}, {child.errorOutput, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.4 ms left counts as 0 and ends the wait. Stopping here
        // also keeps a negative timeout, which means wait forever, from reaching poll.
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up sets revents even though only POLLIN was asked for, so the read below gets
            // to see the end of file.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips a negative descriptor and clears its revents, so a finished stream
                // can stay in the array.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Only a timeout leaves descriptors open at this point.
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps this one child and reports its own usage, not a total over other children.
    wait4(pid, &status, 0, &usage);
    result.peakKilobytes = usage.ru_maxrss;
    if (!result.timedOut && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace corvane::test
