// What starting one decoder child costs: the decoder program started fresh and told a task
// (it ends at once on an empty package), against a copy of this process made with fork() that
// ends at once, as decoder children were made before. The bench holds 64 MiB of touched memory,
// about what the program holds when it starts decoders, since a fork's cost grows with it.
//
//   decoder_start_bench [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "archiver/decoder_channel.h"
#include "archiver/decoder_task.h"
#include "core/process/spawn.h"

namespace {

using namespace corvane;

std::vector<char>& Resident() {
    static std::vector<char> memory = [] {
        std::vector<char> bytes(64u << 20);
        std::memset(bytes.data(), 1, bytes.size());
        return bytes;
    }();
    return memory;
}

void ForkedCopy(benchmark::State& state) {
    benchmark::DoNotOptimize(Resident().data());
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            _exit(0);
        }
        waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(ForkedCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void FreshDecoder(benchmark::State& state) {
    benchmark::DoNotOptimize(Resident().data());
    const std::string task =
        archiver::TaskMessage({"/proc/corvane-no-stage", 0, archiver::kWholePackage, nullptr});
    for (auto _ : state) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            state.SkipWithError("no socket");
            return;
        }
        SpawnOptions options;
        options.passDescriptor = ends[1];
        const SpawnedProcess child =
            SpawnProcess({CORVANE_DECODER_PROGRAM, std::to_string(getpid())}, options);
        close(ends[1]);
        if (child.pid < 0) {
            close(ends[0]);
            state.SkipWithError("the decoder program did not start");
            return;
        }
        archiver::SendAll(ends[0], task.data(), task.size(), 5000);
        // Its outcome (the empty package refused), then its end.
        char buffer[4096];
        while (read(ends[0], buffer, sizeof buffer) > 0) {
        }
        close(ends[0]);
        waitpid(child.pid, nullptr, 0);
    }
}
BENCHMARK(FreshDecoder)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
