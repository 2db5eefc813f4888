#include "archiver/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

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
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return false;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) {
            close(fd);
        }
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Descriptors the host program opened without close-on-exec stay with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // The child reads and writes file names in UTF-8 whatever the host's locale is.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).substr(0, 7) != "LC_ALL=") {
            environment.emplace_back(*entry);
        }
    }
    environment.emplace_back("LC_ALL=C.UTF-8");
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const int r = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    // A larger pipe lets the child run ahead of our writes; the system's limit may refuse it.
    fcntl(out_, F_SETPIPE_SZ, 1 << 20);
    err_ = errPipe[0];
    if (r != 0) {
        pid_ = -1;
        return false;
    }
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
