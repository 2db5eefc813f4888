#pragma once

// A child program run from an argument list (never a shell), its standard input fed from a
// text and its output read back while it runs.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::archiver {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program (looked up in PATH), in the C.UTF-8 locale, with `input` as its whole
    // standard input.
    // False when it cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::string& input);

    // Called with each piece of standard output (out = true) or error output, and about every
    // 100 ms even without output; answering false stops the child.
    using Reader = std::function<bool(bool out, std::string_view piece)>;

    // Reads until the child ends or `stall` passes without output, then collects its status.
    // The exit code, or -1 when it was stopped (by the reader, the stall limit or a signal).
    int Run(const Reader& reader, std::chrono::milliseconds stall, bool& stalled);

  private:
    void Stop();

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int in_ = -1;
    std::string input_;
};

}  // namespace corvane::archiver
