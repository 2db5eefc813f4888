// The engine's CPU time while the package server is gone: the carried configuration (a few
// tries, a pause between them) against the retry policy each download used to ask for (tries
// without end and without pause), side by side in one run.
//
// Each round, for each policy in turn: a fresh engine from the carried archive, a 256 MiB
// download from a loopback server (a child process) capped at 32 MiB/s, the server killed at
// a quarter; then the engine's CPU time (user + system, from /proc) over the next WINDOW_S
// seconds, and when the task ended in an error, if it did.
//
//   cmake --build build-rel --target server_gone_bench
//   build-rel/bench/server_gone_bench
//
// Environment: ROUNDS (3), WINDOW_S (20), BENCH_DIR (/tmp/corvane-server-gone-bench).

#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/range_file_server.h"
#include "core/engine/engine_client.h"
#include "core/engine/engine_launch.h"
#include "core/http/local_request.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/text/encoding.h"
#include "tests/support/free_port.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace corvane;

// 256 MiB, or 268435456 bytes; main writes the served file to this size and RunOnce takes a
// quarter of it, 64 MiB, as the moment to stop the server.
constexpr std::uint64_t kSize = 256ull << 20;

// An unset or empty variable gives the fallback. Text that is no number gives 0 from atol, which
// main then raises to 1.
long EnvNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// User + system CPU seconds of a process so far.
double CpuSeconds(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The program's name, in parentheses, may itself hold spaces or parentheses, so the line is
    // cut after the last ')'. Skipping that and the space leaves field 3, the state, as the first
    // one read.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        // Fields 14 and 15 are the user and system time in clock ticks; at 100 ticks a second, 150
        // and 50 make 2.0 seconds.
        if (i == 14 || i == 15) {
            ticks += std::atof(field.c_str());
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `options` is the inside of a JSON object, without its braces, and goes into the body as it
// stands, so the caller must quote and separate the members. The result is true when the reply
// contains "OK" in quotes.
bool ChangeGlobal(const EngineEndpoint& engine, const std::string& options) {
    const Text body = R"({"jsonrpc":"2.0","id":"b","method":"aria2.changeGlobalOption",)"
                      R"("params":["token:)" +
                      engine.rpcSecret + R"(",{)" + options + "}]}";
    return LocalRequest(RpcUrl(engine), {.method = kMethodPost, .body = body}).find("\"OK\"") !=
           std::string::npos;
}

struct Result {
    // Stays negative when the server or the engine did not start; main takes that as a failed run.
    double cpuSeconds = -1;
    double errorAfterS = -1;  // -1: no error within the window
};

// One measurement from start to end: clean folders, server, engine, options, download, server
// stopped, window, engine shut down. Each call starts its own engine and server, so neither policy
// inherits state from the run before.
Result RunOnce(const fs::path& dir, const std::string& servedFile, bool oldPolicy, int windowS) {
    Result result;
    const fs::path engineDir = dir / "engine";
    const fs::path downloads = dir / "downloads";
    // Both folders are emptied first, so the download cannot go on from a file left by an earlier
    // run.
    fs::remove_all(engineDir);
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    fs::create_directories(engineDir);
    EngineEndpoint engine;
    Settings settings;
    settings.netIpLookup.clear();
    EngineLaunchParams params;
    params.exePath = Utf8ToGbk((engineDir / "aria2c").string());
    params.rpcPort = std::to_string(test::FreePort());
    params.listenPort = std::to_string(test::FreePort());
    params.dhtPort = std::to_string(test::FreePort());
    bench::RangeFileServer server;
    if (!server.Start(servedFile, "/package.7z", 64)) {
        std::fprintf(stderr, "the file server did not start\n");
        return result;
    }
    // The engine's program comes out of the archive, so the extraction must come first; if it
    // fails, the launch is not tried.
    if (!ExtractZip(CORVANE_ENGINE_ARCHIVE, Utf8ToGbk(engineDir.string())) ||
        !LaunchEngine(engine, settings, params)) {
        std::fprintf(stderr, "the engine did not start\n");
        return result;
    }
    // The old policy's text ends in a comma because the speed limit follows it in the same object;
    // for the carried policy it is empty and the engine keeps the values it was launched with.
    const std::string policy = oldPolicy ? R"("max-tries":"0","retry-wait":"0",)" : std::string();
    // Sent before the download is added, so that it starts under these options. The limit also
    // leaves time to stop the server midway: at 32 MiB/s the first 64 MiB take about two seconds.
    ChangeGlobal(engine, policy + R"("max-overall-download-limit":"32M")");
    ResolvedLink link;
    link.url = server.Url();
    link.fileName = "package.7z";
    link.directory = Utf8ToGbk(downloads.string()) + "/";
    link.fileAllocation = "trunc";
    Text gid = AddDownload(engine, link);

    // The wait for the first quarter is bounded, so a download that stalls cannot hold the bench
    // for ever.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        const StatusSnapshot s = QueryStatus(engine, gid);
        if (s.completedLength >= kSize / 4) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server.Stop();
    const auto gone = Clock::now();
    // The baseline is read after the server has stopped, so the CPU time spent on downloading
    // stays out of the result.
    const double cpuAtGone = CpuSeconds(engine.pid);
    while (Clock::now() - gone < std::chrono::seconds(windowS)) {
        // Only the first error is recorded, and the status is not asked for again after it. With a
        // pause of 200 ms between looks, the time noted can be late by about that much.
        if (result.errorAfterS < 0 && QueryStatus(engine, gid).statusText == "error") {
            result.errorAfterS = std::chrono::duration<double>(Clock::now() - gone).count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Read before the shutdown, so the engine's work in closing is not counted.
    result.cpuSeconds = CpuSeconds(engine.pid) - cpuAtGone;
    ShutdownEngine(engine);
    kill(static_cast<pid_t>(engine.pid), SIGTERM);
    // Waits up to 5 seconds (100 times 50 ms) for the process to end, since the next run deletes
    // and refills the same engine folder.
    for (int i = 0; i < 100 && ProcessRunning(engine.pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return result;
}

}  // namespace

int main() {
    // At least one round and one second: the medians need a value to pick, and the percentage
    // divides by the window.
    const int rounds = static_cast<int>(std::max(1L, EnvNumber("ROUNDS", 3)));
    const int windowS = static_cast<int>(std::max(1L, EnvNumber("WINDOW_S", 20)));
    const char* base = std::getenv("BENCH_DIR");
    const fs::path dir = base != nullptr && *base != '\0'
                             ? fs::path(base)
                             : fs::path("/tmp/corvane-server-gone-bench");
    fs::create_directories(dir);
    const std::string served = (dir / "served.bin").string();
    {
        // The inner scope closes the stream, so the whole file is written out before a server
        // reads it.
        std::ofstream out(served, std::ios::binary | std::ios::trunc);
        std::string block(1 << 20, '\0');
        for (std::uint64_t i = 0; i < kSize >> 20; ++i) {
            for (std::size_t k = 0; k < block.size(); ++k) {
                // The bytes vary with the position and the block: block 0 begins 0, 131, 11 (262 %
                // 251), and block 1 begins with 7.
                block[k] = static_cast<char>((k * 131 + i * 7 + k / 4099) % 251);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    curl_global_init(CURL_GLOBAL_ALL);
    std::printf("load average %s; %d s after the server is gone\n", LoadAverage().c_str(), windowS);
    std::vector<double> cpu[2];
    for (int round = 1; round <= rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // The order swaps each round: round 1 runs the carried policy first, round 2 the old
            // one, so a drift in the machine's load does not always fall on the same policy.
            const bool oldPolicy = (turn + round) % 2 == 0;
            const Result r = RunOnce(dir, served, oldPolicy, windowS);
            if (r.cpuSeconds < 0) {
                return 1;
            }
            std::printf("round %d %-28s engine CPU %6.2f s (%5.1f %% of one core), ", round,
                        oldPolicy ? "endless tries, no pause:" : "carried (5 tries, 2 s):",
                        r.cpuSeconds, 100 * r.cpuSeconds / windowS);
            if (r.errorAfterS >= 0) {
                std::printf("error shown after %.1f s\n", r.errorAfterS);
            } else {
                std::printf("no error within the window\n");
            }
            std::fflush(stdout);
            // Index 0 holds the carried policy and 1 the old one, the order the summary below
            // relies on.
            cpu[oldPolicy ? 1 : 0].push_back(r.cpuSeconds);
        }
    }
    for (int k = 0; k < 2; ++k) {
        // Sorted for the median. The middle index is size / 2: the second of three values, and the
        // higher of the two middle ones when the count is even.
        std::sort(cpu[k].begin(), cpu[k].end());
        std::printf("median engine CPU, %s: %.2f s\n", k == 0 ? "carried" : "old",
                    cpu[k][cpu[k].size() / 2]);
    }
    std::printf("load average %s\n", LoadAverage().c_str());
    curl_global_cleanup();
    // With an error code given, a file that cannot be removed does not throw and the bench still
    // ends with 0.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
