// One status query of a download task against the real engine on loopback: the cost the
// download page pays every second; and the check of the engine's port made before each of its
// requests, both ways the kernel's tables can be read. Run with --benchmark_repetitions=N for
// a median.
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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/range_file_server.h"
#include "bench/window_delay.h"

#include "core/engine/engine_client.h"
#include "core/engine/engine_launch.h"
#include "core/platform/loopback_ports.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/text/encoding.h"

namespace {

// An engine of ours on loopback with one task in its table: a task against a port nobody
// listens on, which ends in an error after its few tries and stays there for the query.
class BenchEngine {
  public:
    BenchEngine() {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        corvane::Settings settings;
        settings.netIpLookup.clear();
        corvane::EngineLaunchParams params;
        params.exePath = corvane::Utf8ToGbk(dir_ + "/aria2c");
        params.rpcPort = "17622";
        params.listenPort = "17655";
        params.dhtPort = "17633";
        ok_ = corvane::ExtractZip(CORVANE_ENGINE_ARCHIVE, corvane::Utf8ToGbk(dir_)) &&
              corvane::LaunchEngine(engine_, settings, params);
        if (ok_) {
            corvane::ResolvedLink link;
            link.url = "http://127.0.0.1:9/never";
            link.directory = corvane::Utf8ToGbk(dir_ + "/dl/");
            gid_ = corvane::AddDownload(engine_, link);
        }
    }
    ~BenchEngine() {
        if (ok_) {
            corvane::ShutdownEngine(engine_);
            kill(static_cast<pid_t>(engine_.pid), SIGTERM);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;

    bool ok() const { return ok_; }
    const corvane::EngineEndpoint& endpoint() const { return engine_; }
    corvane::Text& gid() { return gid_; }

  private:
    std::string dir_;
    corvane::EngineEndpoint engine_;
    corvane::Text gid_;
    bool ok_ = false;
};

void BM_QueryStatus(benchmark::State& state) {
    BenchEngine engine;
    if (!engine.ok()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvane::QueryStatus(engine.endpoint(), engine.gid()));
    }
}
BENCHMARK(BM_QueryStatus)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The check made before every request to the engine: whether its RPC port's listener is its
// own, read through the kernel's socket diagnostics (0) and from the text tables (1).
void BM_ListenerOwner(benchmark::State& state) {
    BenchEngine engine;
    if (!engine.ok()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    const auto pid = static_cast<pid_t>(engine.endpoint().pid);
    const int port = std::atoi(engine.endpoint().rpcPort.c_str());
    const auto tables =
        state.range(0) == 0 ? corvane::SocketTables::Diagnostics : corvane::SocketTables::Text;
    for (auto _ : state) {
        if (corvane::LoopbackListenerOwner(pid, port, tables) != corvane::ListenerOwner::Process) {
            state.SkipWithError("the engine's port is not its own");
            break;
        }
    }
    state.SetLabel(tables == corvane::SocketTables::Diagnostics ? "diagnostics" : "text");
}
BENCHMARK(BM_ListenerOwner)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The console's lines, then the text tables' cost against the diagnostics', read from the
// same run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal: the figures are also kept in files.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the median stands for them; without, the one run does.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || median)) {
                const std::string name = run.run_name.function_name + "/" + run.run_name.args;
                if (median || medians_.count(name) == 0) {
                    cpu_[name] = run.GetAdjustedCPUTime();
                    real_[name] = run.GetAdjustedRealTime();
                }
                if (median) {
                    medians_.insert(name);
                }
            }
        }
    }
    void PrintRatio() const {
        const std::string diagnostics = "BM_ListenerOwner/0", text = "BM_ListenerOwner/1";
        if (cpu_.count(diagnostics) == 0 || cpu_.count(text) == 0) {
            return;
        }
        std::printf(
            "\nownership check, text tables / socket diagnostics: %.1f (time), %.1f (CPU)"
            "; load %s\n",
            real_.at(text) / real_.at(diagnostics), cpu_.at(text) / cpu_.at(diagnostics),
            corvane::bench::LoadAverage().c_str());
    }

  private:
    std::map<std::string, double> cpu_;
    std::map<std::string, double> real_;
    std::set<std::string> medians_;
};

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
    benchmark::AddCustomContext("load", corvane::bench::LoadAverage());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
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
