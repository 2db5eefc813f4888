// One status query of a download task against the real engine on loopback: the cost the
// download page pays every second. Run with --benchmark_repetitions=N for a median.
//
// Then the window's event-loop delay in the last seconds of a large download from a loopback
// server with byte ranges (bench/window_delay.h), through the window's engine worker and, for
// comparison, with the engine asked on the window's thread.
//
// Environment: BENCH_WINDOW (0: skip the window's part), BENCH_DIR (default
// /tmp/corvane-engine-bench, removed at the end), BENCH_SIZE_MIB (1024), ROUNDS (3),
// BENCH_LAST_S (5), BENCH_TIMEOUT_S (300, for each download).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/range_file_server.h"
#include "bench/window_delay.h"

#include "core/engine/engine_client.h"
#include "core/engine/engine_launch.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/text/encoding.h"

namespace {

void BM_QueryStatus(benchmark::State& state) {
    char pattern[] = "/tmp/corvane-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    corvane::Settings settings;
    settings.netIpLookup.clear();
    corvane::EngineEndpoint app;
    corvane::EngineLaunchParams params;
    params.exePath = corvane::Utf8ToGbk(dir + "/aria2c");
    params.rpcPort = "17622";
    params.listenPort = "17655";
    params.dhtPort = "17633";
    if (!corvane::ExtractZip(CORVANE_ENGINE_ARCHIVE, corvane::Utf8ToGbk(dir)) ||
        !corvane::LaunchEngine(app, settings, params)) {
        state.SkipWithError("the engine did not start");
        return;
    }
    // A task against a port nobody listens on: it ends in an error after its few tries and
    // stays in the engine's table, where the query finds it.
    corvane::ResolvedLink link;
    link.url = "http://127.0.0.1:9/never";
    link.directory = corvane::Utf8ToGbk(dir + "/dl/");
    corvane::Text gid = corvane::AddDownload(app, link);
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvane::QueryStatus(app, gid));
    }
    corvane::ShutdownEngine(app);
    kill(static_cast<pid_t>(app.pid), SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_QueryStatus)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

long EnvNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const bool window = EnvNumber("BENCH_WINDOW", 1) != 0;
    corvane::bench::WindowDelayConfig config;
    const char* dir = std::getenv("BENCH_DIR");
    config.dir = dir != nullptr && *dir != '\0' ? dir : "/tmp/corvane-engine-bench";
    config.engineZip = CORVANE_ENGINE_ARCHIVE;
    config.rounds = static_cast<int>(std::max(1L, EnvNumber("ROUNDS", 3)));
    config.lastSeconds = static_cast<int>(std::max(1L, EnvNumber("BENCH_LAST_S", 5)));
    config.timeoutS = static_cast<int>(std::max(1L, EnvNumber("BENCH_TIMEOUT_S", 300)));
    const auto size = static_cast<std::uintmax_t>(std::max(1L, EnvNumber("BENCH_SIZE_MIB", 1024)))
                      << 20;
    // The served file (its bytes matter to nobody: a file with holes reads as zeros), and the
    // server forked before any thread of ours exists.
    corvane::bench::RangeFileServer server;
    if (window) {
        std::error_code ec;
        fs::create_directories(config.dir, ec);
        const fs::path served = config.dir / "served.bin";
        std::ofstream(served, std::ios::binary | std::ios::trunc).close();
        fs::resize_file(served, size, ec);
        if (ec || !server.Start(served.string(), "/package.7z", 64)) {
            std::fprintf(stderr, "the file server did not start in %s\n", config.dir.c_str());
            return 1;
        }
        config.url = server.Url();
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int status = 0;
    if (window) {
        std::printf("\n%ju MiB from %s\n", size >> 20, config.url.c_str());
        status = corvane::bench::RunWindowDelay(argc, argv, config);
        server.Stop();
        std::error_code ignored;
        fs::remove_all(config.dir, ignored);
    }
    curl_global_cleanup();
    return status;
}
