/*
 * Runs small shell scripts through SpawnProcess and checks what reaches the child: its streams,
 * environment, working folder and descriptors. A successful spawn hands the caller the pid and the
 * parent's ends of the requested pipes. The tests write and close the input, read the outputs with
 * ReadToEnd and then collect the child with ExitCode. The last test goes through failing calls and
 * compares the descriptor count before and after.
 */
#include "core/process/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/process/write_all.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

// Everything `fd` gives until its end, waiting at most five seconds for each piece; closes it.
std::string ReadToEnd(int fd) {
    std::string text;
    for (int pieces = 0; pieces < 1000; ++pieces) {
        pollfd readable{fd, POLLIN, 0};
        char buffer[4096];
        // A timeout is treated like the end of the stream, so a silent child shortens the text and
        // fails the comparison instead of blocking the test.
        const ssize_t n = poll(&readable, 1, 5000) > 0 ? read(fd, buffer, sizeof buffer) : 0;
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// The exit code, or -1 for a child that did not exit by itself.
int ExitCode(pid_t pid) {
    int status = 0;
    // Waiting also reaps the child, so this can be asked once per pid. A child killed by a signal
    // gives -1.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The listing opens a descriptor of its own and counts it too. That adds the same amount to both
// counts, so they can still be compared.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST(SpawnProcess, PipesEnvironmentAndWorkingDirectory) {
    test::TempDir dir;
    // The variable is set in this process first, so its absence in the child shows that the
    // nullopt entry removed it.
    test::ScopedEnv removed("CORVANE_SPAWN_GONE", "present");
    const SpawnedProcess child = SpawnProcess(
        {"sh", "-c",
         "cat; printf '%s|%s|%s' \"$CORVANE_SPAWN_SET\" \"${CORVANE_SPAWN_GONE-unset}\" "
         "\"$(pwd)\" >&2"},
        {.input = ChildStream::Pipe,
         .output = ChildStream::Pipe,
         .error = ChildStream::Pipe,
         .workingDirectory = dir.path().string(),
         .searchPath = true,
         .environment = {{"CORVANE_SPAWN_SET", "a b"}, {"CORVANE_SPAWN_GONE", std::nullopt}}});
    ASSERT_GT(child.pid, 0) << child.failure;
    EXPECT_TRUE(WriteAll(child.input, "input line\n"));
    // cat reads until end of file, which comes only once this end is closed. Left open, the script
    // would not get past cat to its printf.
    close(child.input);
    EXPECT_EQ(ReadToEnd(child.output), "input line\n");
    // The shell form ${NAME-unset} gives "unset" only for a variable that does not exist. An empty
    // one would print nothing between the bars.
    EXPECT_EQ(ReadToEnd(child.errorOutput), "a b|unset|" + dir.path().string());
    EXPECT_EQ(ExitCode(child.pid), 0);
}

TEST(SpawnProcess, OnlyTheStandardDescriptorsReachTheChild) {
    const int inherited = open("/dev/null", O_RDONLY);  // without close-on-exec
    // Lower numbers are the standard streams, which the child is expected to have, so the probe
    // would prove nothing with one of them.
    ASSERT_GE(inherited, 3);
    const std::string probe = "for fd in 0 1 2 " + std::to_string(inherited) +
                              "; do if [ -e /proc/$$/fd/$fd ]; then printf '%s ' $fd; fi; done";
    const SpawnedProcess child =
        SpawnProcess({"/bin/sh", "-c", probe}, {.output = ChildStream::Pipe});
    // Closed only after the spawn, so the descriptor was open and inheritable when the child was
    // made.
    close(inherited);
    ASSERT_GT(child.pid, 0) << child.failure;
    // A stream that was not requested as a pipe leaves -1 in its field, so there is nothing to
    // close for it.
    EXPECT_EQ(child.input, -1);
    EXPECT_EQ(child.errorOutput, -1);
    EXPECT_EQ(ReadToEnd(child.output), "0 1 2 ");
    EXPECT_EQ(ExitCode(child.pid), 0);
}

TEST(SpawnProcess, FailuresSayWhyAndLeaveNothingOpen) {
    // Taken before the first case, so a pipe end left open by one of the failing calls would raise
    // the final count. Several cases request a pipe for this.
    const std::size_t before = OpenDescriptors();
    const struct {
        std::vector<std::string> argv;
        SpawnOptions options;
        int failure;
    } cases[] = {
        {{}, {}, EINVAL},
        {{""}, {}, EINVAL},
        {{"/nonexistent/program"}, {.output = ChildStream::Pipe}, ENOENT},
        // Without the PATH look-up a bare name is a file in the working directory.
        {{"sh", "-c", "true"}, {.input = ChildStream::Pipe}, ENOENT},
        {{"/bin/true"}, {.error = ChildStream::Pipe, .workingDirectory = "/nonexistent"}, ENOENT},
    };
    for (const auto& c : cases) {
        const SpawnedProcess child = SpawnProcess(c.argv, c.options);
        EXPECT_EQ(child.pid, -1);
        // The failure is an errno value. An unusable argument list gives EINVAL, while a missing
        // program or working folder gives ENOENT, so the child's failed start is reported back to
        // the caller.
        EXPECT_EQ(child.failure, c.failure);
        EXPECT_EQ(child.input, -1);
        EXPECT_EQ(child.output, -1);
        EXPECT_EQ(child.errorOutput, -1);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace corvane
