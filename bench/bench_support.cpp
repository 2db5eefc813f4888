#include "bench/bench_support.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/platform/process.h"

namespace corvane::bench {

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void EndEngine(const EngineEndpoint& engine) {
    using Clock = std::chrono::steady_clock;
    const auto pid = static_cast<pid_t>(engine.pid);
    if (pid <= 0) {
        return;
    }
    ShutdownEngine(engine);
    for (int signal : {0, SIGTERM, SIGKILL}) {
        if (signal != 0) {
            ::kill(pid, signal);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (ProcessRunning(pid) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ProcessRunning(pid)) {
            return;
        }
    }
}

}  // namespace corvane::bench
