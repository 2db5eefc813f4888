#pragma once

// Programs the benchmarks time from outside: started from an argument list with an environment
// of their own, their standard output read line by line as it comes (each line stamped with the
// time it arrived), their peak memory sampled while they run, and whatever they leave running
// (a detached program, an engine that ends a moment after its parent) collected afterwards.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);

// Makes this process the one that inherits every orphan among its descendants, so a program's
// leftovers can be waited for (and, past a limit, ended) by their ids. Call once, first.
bool AdoptOrphans();

struct ChildSpec {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH when it has no "/"
    // Variables to set (a value) or to remove (nullopt); the rest is inherited.
    std::map<std::string, std::optional<std::string>> env;
    bool captureOut = false;          // standard output on a pipe, else to /dev/null
    std::filesystem::path errorFile;  // standard error into this file; empty: /dev/null
    std::filesystem::path directory;  // its working directory; empty: ours
};

struct Line {
    double at = 0;  // seconds from the start
    std::string text;
};

struct ChildResult {
    bool started = false;
    bool exited = false;  // false: the limit passed first, and the child was ended
    int exitCode = -1;    // -1 when it did not exit normally
    double seconds = 0;   // from the start to its exit (or to the end of the watch)
    std::vector<Line> lines;
    long peakKiB = -1;    // VmHWM of the process itself, the last sample taken
    long maxRssKiB = -1;  // wait4's ru_maxrss: itself and the descendants it waited for
    // The largest VmHWM seen of each descendant, by its command name (/proc/PID/comm).
    std::map<std::string, long> descendantPeakKiB;
};

class Child {
  public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts the program; the clock starts just before.
    bool Start(const ChildSpec& spec);
    pid_t Pid() const { return pid_; }

    // Reads its lines until `stop` answers true for one (its time from the start), it exits or
    // `limit` passes (nullopt). The child keeps running.
    std::optional<double> WaitForLine(const std::function<bool(const std::string&)>& stop,
                                      Clock::duration limit);
    // Waits for its exit, sampling its memory (and, with `descendants`, theirs) as it runs;
    // past `limit` it is ended by its id.
    ChildResult WaitForExit(Clock::duration limit, bool descendants = false);
    // SIGTERM, then SIGKILL after a second, and the exit collected.
    ChildResult End();

  private:
    void ReadOut(int timeoutMs);
    void Sample(bool descendants);

    pid_t pid_ = -1;
    int out_ = -1;
    Clock::time_point start_;
    std::string pending_;
    ChildResult result_;
};

// Runs the program to its end with output discarded; the seconds it took, or -1 when it could
// not start, failed or passed `limit`.
double RunTimed(const ChildSpec& spec, Clock::duration limit);

// Waits until none of this process's children is left but those in `keep`, collecting each
// that ends; past `limit` the rest are ended by their ids. How many had to be ended.
int CollectLeftovers(const std::set<pid_t>& keep, Clock::duration limit);

// The load averages as `uptime` prints them.
std::string Uptime();

}  // namespace corvane::bench
