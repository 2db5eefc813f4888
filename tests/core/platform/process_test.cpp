/*
 * Starts real programs with StartProcess and watches them with ProcessRunning until they end. The
 * tests learn what a child saw through files it writes into a temporary folder, so they wait for
 * its end before reading them.
 */
#include "core/platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

// Polls 500 times at 10 ms, so a child gets about five seconds before the answer is false and the
// test fails instead of hanging.
bool WaitUntilEnded(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (!ProcessRunning(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The word after the script becomes $0 and the next one $1. Had the text been passed through
// another shell, its quotes would vanish and the semicolon would start a second command.
TEST(StartProcess, RunsInItsFolderWithArgumentsAsGiven) {
    test::TempDir dir;
    // The argument with spaces and quotes reaches the program as one argument, unchanged.
    pid_t pid = StartProcess({"/bin/sh", "-c", "pwd > out; printf '%s' \"$1\" > arg", "sh",
                              "a \"quoted\" arg; rm -rf x"},
                             {.workingDirectory = dir.path().string()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntilEnded(pid));
    std::string cwd;
    std::getline(std::ifstream(dir.File("out")), cwd);
    EXPECT_EQ(cwd, dir.path().string());
    std::string arg;
    std::getline(std::ifstream(dir.File("arg")), arg);
    EXPECT_EQ(arg, "a \"quoted\" arg; rm -rf x");
}

TEST(StartProcess, RunningUntilKilledAndFailures) {
    pid_t pid = StartProcess({"/bin/sleep", "30"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ProcessRunning(pid));
    kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntilEnded(pid));

    // A program that cannot be executed is reported to the caller as -1, as is an empty argument
    // list.
    EXPECT_EQ(StartProcess({"/nonexistent/program"}), -1);
    EXPECT_EQ(StartProcess({}), -1);
    EXPECT_FALSE(ProcessRunning(-1));
}

}  // namespace
}  // namespace corvane
