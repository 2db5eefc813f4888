#include "archiver/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

#include "core/process/spawn.h"

namespace corvane::archiver {

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Waits up to `limit` for the child to end; true when it has been reaped.
bool WaitFor(pid_t pid, int& status, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Writes to a pipe whose reader may be gone without letting SIGPIPE end the host program: the
// signal is blocked for this thread during the write and a pending one is taken away.
ssize_t WriteToPipe(int fd, const std::string& data) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EPIPE) {
        const timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n;
}

}  // namespace

ChildProcess::~ChildProcess() {
    Stop();
    CloseFd(in_);
    CloseFd(out_);
    CloseFd(err_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& input) {
    // The child reads and writes file names in UTF-8 whatever the host's locale is.
    const SpawnedProcess child = SpawnProcess(argv, {.input = ChildStream::Pipe,
                                                     .output = ChildStream::Pipe,
                                                     .error = ChildStream::Pipe,
                                                     .searchPath = true,
                                                     .environment = {{"LC_ALL", "C.UTF-8"}}});
    if (child.pid < 0) {
        return false;
    }
    pid_ = child.pid;
    in_ = child.input;
    out_ = child.output;
    err_ = child.errorOutput;
    // A larger pipe lets the child run ahead of our writes; the system's limit may refuse it.
    fcntl(out_, F_SETPIPE_SZ, 1 << 20);
    fcntl(in_, F_SETFL, O_NONBLOCK);
    input_ = input;
    if (input_.empty()) {
        CloseFd(in_);
    }
    return true;
}

int ChildProcess::Run(const Reader& reader, std::chrono::milliseconds stall, bool& stalled) {
    stalled = false;
    bool stop = false;
    auto lastOutput = std::chrono::steady_clock::now();
    // Decoded archives come through here by the gigabyte: large reads keep the calls few.
    std::vector<char> buffer(1 << 20);
    while ((out_ >= 0 || err_ >= 0) && !stop) {
        pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
        const int ready = poll(fds, 3, 100);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (in_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = WriteToPipe(in_, input_);
            if (n > 0) {
                input_.erase(0, static_cast<std::size_t>(n));
            }
            if (n < 0 || input_.empty()) {
                CloseFd(in_);
            }
        }
        bool any = false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_ : err_;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                any = true;
                if (!reader(i == 0, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
                    stop = true;
                }
            } else if (n == 0 || errno != EINTR) {
                CloseFd(fd);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (any) {
            lastOutput = now;
        } else if (!reader(true, std::string_view())) {
            stop = true;
        } else if (now - lastOutput > stall) {
            stalled = true;
            stop = true;
        }
    }
    if (stop) {
        Stop();
        return -1;
    }
    int status = 0;
    // Both pipes are closed, so the child is ending; give it a moment, then make sure.
    if (!WaitFor(pid_, status, std::chrono::seconds(10))) {
        Stop();
        return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::Stop() {
    if (pid_ <= 0) {
        return;
    }
    int status = 0;
    kill(pid_, SIGTERM);
    if (!WaitFor(pid_, status, std::chrono::seconds(3))) {
        kill(pid_, SIGKILL);
        WaitFor(pid_, status, std::chrono::seconds(3));
    }
    pid_ = -1;
}

}  // namespace corvane::archiver
