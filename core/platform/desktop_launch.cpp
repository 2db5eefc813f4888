#include "core/platform/desktop_launch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/platform/paths.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

constexpr int kExecLimitMs = 10000;

// Runs argv in a grandchild of this process (so it is never our zombie), in its own session,
// and reports whether the exec succeeded. Everything the children need is prepared before
// fork, so they only make async-signal-safe calls.
bool SpawnDetached(const std::vector<std::string>& args, const std::string& workDir,
                   bool searchPath) {
    if (args.empty() || args[0].empty()) {
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    // For kernels without close_range's close-on-exec mode, the highest descriptor to mark.
    long openMax = ::sysconf(_SC_OPEN_MAX);
    const int lastFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) - 1 : 65535;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        int error = 0;
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
            error = errno;
        } else {
            int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) {
                ::dup2(null, 0);
            }
            // Descriptors of ours stay ours: the program gets none beyond 0, 1 and 2.
            if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
                for (int fd = 3; fd <= lastFd; ++fd) {
                    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                }
            }
            if (searchPath) {
                ::execvp(argv[0], argv.data());
            } else {
                ::execv(argv[0], argv.data());
            }
            error = errno;
        }
        ssize_t written = ::write(report[1], &error, sizeof error);
        (void)written;
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec (close-on-exec) and carries errno otherwise.
    // A program that neither runs nor fails within the limit is taken as not started.
    int error = 0;
    ssize_t got = -1;
    pollfd ready{report[0], POLLIN, 0};
    if (::poll(&ready, 1, kExecLimitMs) == 1) {
        got = ::read(report[0], &error, sizeof error);
    }
    ::close(report[0]);
    bool childOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return childOk && got == 0;
}

}  // namespace

bool StartProgramDetached(std::string_view program, std::string_view workDir) {
    if (program.empty()) {
        return false;
    }
    return SpawnDetached({FsPath(program).string()}, FsPath(workDir).string(), false);
}

bool OpenWithDefaultHandler(std::string_view address) {
    if (address.empty()) {
        return false;
    }
    return SpawnDetached({"xdg-open", GbkToUtf8(address)}, {}, true);
}

}  // namespace corvane
