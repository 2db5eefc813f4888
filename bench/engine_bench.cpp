// One status query of a download task against the real engine on loopback: the cost the
// download page pays every second. Run with --benchmark_repetitions=N for a median.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
