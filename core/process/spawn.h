#pragma once

// Starting a program the one way this project does: from an argument list, never through a
// shell, with each standard descriptor connected on purpose and every other descriptor of ours
// kept from the child (but the one it is handed on purpose). The front ends (StartProcess, the
// archiver's ChildProcess, the tests' RunProgram) add waiting, reading and reaping.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Where one of the child's standard descriptors leads.
enum class ChildStream {
    Null,     // /dev/null
    Pipe,     // a pipe whose other end SpawnedProcess hands back
    Inherit,  // the same as ours
    Append,   // the end of the file SpawnOptions::appendTo names, created (0600) when missing
};

struct SpawnOptions {
    ChildStream input = ChildStream::Null;
    ChildStream output = ChildStream::Null;
    ChildStream error = ChildStream::Null;
    // The child's working directory; empty: ours.
    std::string workingDirectory{};
    // The file an Append stream writes to (both, when output and error append).
    std::string appendTo{};
    // A descriptor of ours the child gets as its descriptor 3 (a socket to talk over); -1:
    // none.
    int passDescriptor = -1;
    // Look argv[0] up on PATH when it holds no "/".
    bool searchPath = false;
    // A session of its own, with an empty signal mask and every signal's default action: for
    // a program that lives on after us and must not get a terminal's Ctrl-C meant for us.
    bool newSession = false;
    // Our environment with these changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> environment{};
};

// A started child, or the reason it could not start. The descriptors are ours to close
// (each -1 unless its stream is a Pipe); they are close-on-exec.
struct SpawnedProcess {
    pid_t pid = -1;
    int failure = 0;       // the errno value when pid is -1
    int input = -1;        // writes to the child's standard input
    int output = -1;       // reads its standard output
    int errorOutput = -1;  // reads its standard error
};

// Starts argv[0] with the arguments that follow. The child is not waited for: the caller
// reaps it. On failure (an empty argument list, a program that is missing or not executable,
// a working directory that cannot be entered, no descriptors left) pid is -1, no descriptor
// is left open and `failure` says why.
SpawnedProcess SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});

}  // namespace corvane
