#include "core/process/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace corvane {
namespace {

void DoNothing(int) {}

// A pipe read slowly while the writer is signalled again and again: a handler installed
// without SA_RESTART makes a blocked write return early, with a short count when some bytes
// went through and with EINTR when none did. Every byte must still arrive, in order.
TEST(WriteAll, CarriesOnThroughInterruptedAndShortWrites) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // One page of pipe keeps the writer waiting for the reader most of the time.
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    struct sigaction interrupt {};
    struct sigaction previousInterrupt {};
    interrupt.sa_handler = DoNothing;
    sigemptyset(&interrupt.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &previousInterrupt), 0);
    // Should the reading stop early, closing the read end must fail the write, not end the
    // test program.
    struct sigaction ignore {};
    struct sigaction previousPipe {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);

    std::string data(128 * 1024, '\0');
    for (std::size_t k = 0; k < data.size(); ++k) {
        data[k] = static_cast<char>(k * 7 % 251);
    }
    std::atomic<bool> done{false};
    bool written = false;
    std::thread writer([&] {
        written = WriteAll(ends[1], data);
        done = true;
    });

    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
        if (!done) {
            pthread_kill(writer.native_handle(), SIGUSR1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        pollfd readable{ends[0], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) {
            if (done) {
                break;  // the writer gave up: nothing more comes
            }
            continue;
        }
        char buffer[1000];
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    // A writer still blocked after a failed read loop gets EPIPE, so the join below returns.
    close(ends[0]);
    writer.join();
    close(ends[1]);
    sigaction(SIGUSR1, &previousInterrupt, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);

    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

}  // namespace
}  // namespace corvane
