/*
 * Computes the figures benchmark reports print, ends an engine in rising steps, and builds the
 * arguments to run one by hand. For those arguments, the startup's command line and the JSON body
 * of an add request are both flattened into plain options. Paths enter the engine parameters as
 * GBK and leave as UTF-8.
 */
#include "bench/bench_support.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/engine/engine_command.h"
#include "core/platform/process.h"
#include "core/resolvers/dispatch.h"
#include "core/shell/startup.h"
#include "core/text/encoding.h"
#include "tests/support/free_port.h"

namespace corvane::bench {

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For 3 values n / 2 is index 1, the middle; for 4 the result is the mean of indexes 1 and 2.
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
    // kill() takes 0 and negative ids as process groups, so an endpoint without a real pid must
    // stop here.
    if (pid <= 0) {
        return;
    }
    ShutdownEngine(engine);
    // Round 0 sends nothing and gives the quit request its five seconds; SIGTERM and SIGKILL then
    // get up to five each.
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

std::vector<std::string> StandaloneEngineArguments(const std::filesystem::path& engineDir,
                                                   const RemoteConfig& remote,
                                                   const Text& packageName,
                                                   const std::filesystem::path& downloads) {
    EngineLaunchParams params;
    params.exePath = Utf8ToGbk((engineDir / kEngineExecutableName).string());
    params.rpcPort = std::to_string(test::FreePort());
    params.listenPort = std::to_string(test::FreePort());
    params.dhtPort = std::to_string(test::FreePort());
    params = WithEngineDefaults(params, "unused");
    std::vector<std::string> argv = {GbkToUtf8(params.exePath)};
    for (std::string& arg : EngineArguments(params, "", static_cast<long>(::getpid()))) {
        if (arg == "--enable-rpc=true") {
            arg = "--enable-rpc=false";
        } else if (arg.rfind("--input-file=", 0) == 0) {
            arg = "--input-file=";
        }
        argv.push_back(arg);
    }

    const Text directory = Utf8ToGbk(downloads.string()) + "/";
    DownloadResolution resolution =
        ResolveDownload({remote, Settings{}, packageName, directory, ""});
    if (!resolution.link) {
        return {};
    }
    resolution.link->directory = directory;
    const nlohmann::json body =
        nlohmann::json::parse(GbkToUtf8(AddUriBody("", *resolution.link)), nullptr, false);
    // Bad JSON gives a discarded value instead of an exception, and ends in the same empty list as
    // an unresolved source.
    if (body.is_discarded()) {
        return {};
    }
    const nlohmann::json& call = body["params"];
    // A member "dir": "/tmp/" becomes --dir=/tmp/. Values must be JSON strings, since get throws
    // on other types.
    for (const auto& [key, value] : call[2].items()) {
        argv.push_back("--" + key + "=" + value.get<std::string>());
    }
    // The address has to stay last: download_bench inserts its extra option just before the final
    // element.
    argv.push_back(call[1][0].get<std::string>());
    return argv;
}

}  // namespace corvane::bench
