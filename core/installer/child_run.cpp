#include "core/installer/child_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/process/spawn.h"

namespace corvane {

ChildRun RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                  std::size_t maxBytes) {
    ChildRun run;
    SpawnOptions options;
    options.output = ChildStream::Pipe;
    options.error = ChildStream::Pipe;
    options.searchPath = true;
    options.environment["LC_ALL"] = "C.UTF-8";
    const SpawnedProcess child = SpawnProcess(argv, options);
    if (child.pid < 0) {
        return run;
    }
    run.started = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int fds[2] = {child.output, child.errorOutput};
    std::string* sinks[2] = {&run.output, &run.errors};
    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            kill(child.pid, SIGKILL);
            break;
        }
        pollfd wait[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        const int ready = poll(wait, 2, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (ready < 0 && errno != EINTR) {
            break;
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
            if (n <= 0) {
                close(fds[i]);
                fds[i] = -1;
                continue;
            }
            if (sinks[i]->size() < maxBytes) {
                sinks[i]->append(block, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                              maxBytes - sinks[i]->size()));
            }
        }
    }
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!run.timedOut && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace corvane
