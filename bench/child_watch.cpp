/*
 * Starts a program with fork and exec, then follows it from outside through its output pipe, its
 * /proc entries and its exit status. Start resets the result and stamps the clock that later times
 * are measured from; the waiting methods then add lines, memory peaks and the exit to that same
 * result. Lines are read only while one of those methods runs, so a chatty child can fill its pipe
 * and stall between calls. CollectLeftovers works on this process's direct children, and reaches
 * orphaned descendants only once AdoptOrphans has succeeded.
 */
#include "bench/child_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace corvane::bench {
namespace {

// How often a running child's memory is looked at; its peak is kept by the kernel, so a
// sample only has to come before the exit.
constexpr auto kSamplePeriod = std::chrono::milliseconds(20);
// Longer than kSamplePeriod because each look at the descendants reads the stat file of every
// process on the machine.
constexpr auto kDescendantPeriod = std::chrono::milliseconds(100);

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;
};

// Every process of the machine with its parent, from /proc/PID/stat ("PID (NAME) S PPID ...",
// where the name may hold spaces and parentheses).
std::vector<ProcessEntry> Processes() {
    std::vector<ProcessEntry> all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names under /proc are processes; entries such as "self" or "meminfo" are
        // passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        // A process that ended after the directory was listed leaves an empty line here and is
        // skipped.
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) {
            continue;
        }
        ProcessEntry process;
        process.pid = static_cast<pid_t>(std::atol(name.c_str()));
        process.name = stat.substr(open + 1, close - open - 1);
        // Four past the last parenthesis skips the space, the state letter and another space. In
        // "42 (my app) S 7" the parenthesis is at 10, so the parent is read from 14.
        process.parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
        all.push_back(process);
    }
    return all;
}

// Works on a single snapshot and leaves out `root` itself. A process whose parent has already
// ended hangs under another parent by then, so it is not found here.
std::vector<ProcessEntry> DescendantsOf(pid_t root) {
    const std::vector<ProcessEntry> all = Processes();
    std::vector<ProcessEntry> found;
    std::set<pid_t> parents = {root};
    // Each pass adds one generation; a tree deeper than this is no program of ours.
    for (int depth = 0; depth < 16; ++depth) {
        std::set<pid_t> next;
        for (const ProcessEntry& process : all) {
            if (parents.count(process.parent) != 0) {
                found.push_back(process);
                next.insert(process.pid);
            }
        }
        if (next.empty()) {
            break;
        }
        parents = std::move(next);
    }
    return found;
}

// Gives -1 when the process is gone or its status has no VmHWM line, as with one that has exited
// but is not collected yet.
long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// An inherited variable named in `env` is dropped first, so a set one appears once and a nullopt
// one not at all. With {A: "2", B: nullopt}, inherited A=1, B=1 and C=1 become C=1 and A=2.
std::vector<std::string> Environment(const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (env.count(text.substr(0, text.find('='))) == 0) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : env) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. The
// closing null marks the end of the list for exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool AdoptOrphans() {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

// Ends a child whose exit has not been recorded, which can block for about a second, then closes
// our end of its pipe.
Child::~Child() {
    if (pid_ > 0 && !result_.exited) {
        End();
    }
    if (out_ >= 0) {
        ::close(out_);
    }
}

bool Child::Start(const ChildSpec& spec) {
    std::vector<std::string> argv = spec.argv;
    std::vector<std::string> env = Environment(spec.env);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err = spec.errorFile.empty() ? devNull
                                           : ::open(spec.errorFile.c_str(),
                                                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int pipeFds[2] = {-1, -1};
    // Without a pipe the start still goes ahead: output goes to /dev/null and no lines are
    // recorded.
    if (spec.captureOut && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
    }
    const pid_t parent = ::getpid();
    start_ = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only what is safe between fork and exec: everything was prepared before.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal fires only for a parent that dies after prctl. One that died between
        // fork and prctl is noticed here by the changed parent id.
        if (::getppid() != parent) {
            _exit(127);
        }
        ::dup2(devNull, 0);
        ::dup2(pipeFds[1] >= 0 ? pipeFds[1] : devNull, 1);
        ::dup2(err >= 0 ? err : devNull, 2);
        if (!spec.directory.empty() && ::chdir(spec.directory.c_str()) != 0) {
            _exit(127);
        }
        ::execvpe(argvPointers[0], argvPointers.data(), envPointers.data());
        // A program that cannot be executed therefore shows up as exit code 127, while Start still
        // answers true.
        _exit(127);
    }
    // Our copy of the pipe's writing end must be closed, or reading would never reach the end of
    // the output.
    for (int fd : {devNull, pipeFds[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (err >= 0 && err != devNull) {
        ::close(err);
    }
    pid_ = pid;
    out_ = pipeFds[0];
    result_ = ChildResult();
    result_.started = pid > 0;
    return result_.started;
}

// Does at most one read of 4096 bytes, after waiting up to `timeoutMs` for something to arrive.
void Child::ReadOut(int timeoutMs) {
    if (out_ < 0) {
        // With no pipe to wait on it sleeps instead, so a caller's loop keeps its pace and doesn't
        // spin.
        if (timeoutMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        }
        return;
    }
    pollfd ready{out_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) {
        return;
    }
    char buffer[4096];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    const double at = Seconds(Clock::now() - start_);
    if (got <= 0) {
        // The end of its output; whatever it still does, it says no more.
        ::close(out_);
        out_ = -1;
        return;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
    // Cuts off complete lines and keeps the rest for the next read: "ab\ncd" records "ab" and
    // leaves "cd" pending. Lines completed by one read share its time stamp.
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        result_.lines.push_back({at, pending_.substr(0, end)});
        pending_.erase(0, end + 1);
    }
}

void Child::Sample(bool descendants) {
    // A failed reading is ignored, so the last good peak survives the child's exit.
    if (const long peak = PeakKiB(pid_); peak > 0) {
        result_.peakKiB = peak;
    }
    if (!descendants) {
        return;
    }
    for (const ProcessEntry& process : DescendantsOf(pid_)) {
        // Processes with the same name share one entry holding the largest peak. A new entry
        // starts at 0 and stays there if the peak can't be read.
        long& seen = result_.descendantPeakKiB[process.name];
        seen = std::max(seen, PeakKiB(process.pid));
    }
}

std::optional<double> Child::WaitForLine(const std::function<bool(const std::string&)>& stop,
                                         Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    // Starts from the first line ever recorded, so a line read by an earlier call can match at
    // once. Without a captured output the loop doesn't run and the answer is nullopt.
    std::size_t checked = 0;
    while (Clock::now() < deadline && out_ >= 0) {
        ReadOut(10);
        for (; checked < result_.lines.size(); ++checked) {
            if (stop(result_.lines[checked].text)) {
                return result_.lines[checked].at;
            }
        }
    }
    return std::nullopt;
}

ChildResult Child::WaitForExit(Clock::duration limit, bool descendants) {
    if (pid_ <= 0 || result_.exited) {
        return result_;
    }
    const auto deadline = Clock::now() + limit;
    // The descriptor turns readable when the child exits, which lets poll wait for the exit and
    // the output together. If it can't be had, the loop below falls back to short reads of 2 ms.
    const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    Clock::time_point sampled{}, descendantsSampled{};
    for (;;) {
        const auto now = Clock::now();
        if (now - sampled >= kSamplePeriod) {
            Sample(descendants && now - descendantsSampled >= kDescendantPeriod);
            if (now - descendantsSampled >= kDescendantPeriod) {
                descendantsSampled = now;
            }
            sampled = now;
        }
        int status = 0;
        rusage usage{};
        // wait4 both collects the child and reports the usage of this child alone, where getrusage
        // would add up all collected children.
        if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) {
            result_.seconds = Seconds(Clock::now() - start_);
            result_.exited = true;
            result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result_.maxRssKiB = usage.ru_maxrss;
            break;
        }
        // Checked after wait4, so a child that has already ended counts as exited even when the
        // limit has passed.
        if (now >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            result_.seconds = Seconds(Clock::now() - start_);
            break;
        }
        // The exit and a line both wake the wait at once; memory is looked at in between.
        pollfd ready[2] = {{exitFd, POLLIN, 0}, {out_, POLLIN, 0}};
        // Once the output is closed only the exit is polled. A hang-up also leads to ReadOut,
        // which sees the end and closes the pipe; left open, it would wake poll on every pass.
        const int count = out_ >= 0 ? 2 : 1;
        if (exitFd < 0) {
            ReadOut(2);
        } else if (::poll(ready, static_cast<nfds_t>(count), 20) > 0 && count == 2 &&
                   (ready[1].revents & (POLLIN | POLLHUP)) != 0) {
            ReadOut(0);
        }
    }
    if (exitFd >= 0) {
        ::close(exitFd);
    }
    // What it wrote before its end; a program it left running may hold the pipe, so only what
    // is there now.
    for (int i = 0; i < 64 && out_ >= 0; ++i) {
        // 64 reads of 4096 bytes take up to 256 KiB, above the usual 64 KiB a Linux pipe holds,
        // and still bound the loop when another writer keeps going.
        pollfd ready{out_, POLLIN, 0};
        if (::poll(&ready, 1, 0) != 1) {
            break;
        }
        ReadOut(0);
    }
    return result_;
}

ChildResult Child::End() {
    if (pid_ > 0 && !result_.exited) {
        ::kill(pid_, SIGTERM);
        // The copy is taken before `exited` is set below, so the caller still sees false when
        // SIGTERM was not enough within the second.
        const ChildResult ended = WaitForExit(std::chrono::seconds(1));
        result_.exited = true;  // collected either way
        return ended;
    }
    return result_;
}

double RunTimed(const ChildSpec& spec, Clock::duration limit) {
    Child child;
    if (!child.Start(spec)) {
        return -1;
    }
    const ChildResult result = child.WaitForExit(limit);
    // Any exit code but 0 gives -1, including the 127 of a program that could not be executed.
    return result.exited && result.exitCode == 0 ? result.seconds : -1;
}

int CollectLeftovers(const std::set<pid_t>& keep, Clock::duration limit) {
    const pid_t self = ::getpid();
    // Our children still there, each collected when it has ended.
    auto left = [&] {
        std::vector<pid_t> pids;
        for (const ProcessEntry& process : Processes()) {
            // The order of the tests matters: waitpid collects an ended child for good, so those
            // in `keep` must be ruled out before it runs.
            if (process.parent == self && keep.count(process.pid) == 0 &&
                ::waitpid(process.pid, nullptr, WNOHANG) != process.pid) {
                pids.push_back(process.pid);
            }
        }
        return pids;
    };
    // A set, so a process that gets SIGTERM and later SIGKILL counts once.
    std::set<pid_t> ended;
    // Round 0 only waits, for `limit`; each signal is then followed by up to two seconds. Children
    // are listed anew for each signal, so orphans handed to us since the last one are reached too.
    for (int signal : {0, SIGTERM, SIGKILL}) {
        if (signal != 0) {
            for (pid_t pid : left()) {
                ::kill(pid, signal);
                ended.insert(pid);
            }
        }
        const auto until = Clock::now() + (signal == 0 ? limit : std::chrono::seconds(2));
        for (;;) {
            if (left().empty()) {
                return static_cast<int>(ended.size());
            }
            if (Clock::now() >= until) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return static_cast<int>(ended.size());
}

std::string Uptime() {
    Child child;
    ChildSpec spec;
    spec.argv = {"uptime"};
    spec.captureOut = true;
    if (child.Start(spec)) {
        const ChildResult result = child.WaitForExit(std::chrono::seconds(5));
        if (!result.lines.empty()) {
            const std::string& line = result.lines.front().text;
            const auto at = line.find("load average");
            // Drops the time and user count in front: "9:00 up 1 day, load average: 0.1, 0.2, 0.3"
            // gives "load average: 0.1, 0.2, 0.3".
            return at == std::string::npos ? line : line.substr(at);
        }
    }
    // Reached when `uptime` could not run or printed no line; the same figures are put into the
    // same form.
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load average: " + one + ", " + five + ", " + fifteen;
}

}  // namespace corvane::bench
