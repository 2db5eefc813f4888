#include "core/engine/engine_launch.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/engine/engine_client.h"
#include "core/http/web_request.h"
#include "core/platform/process.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {

Text LookupExternalIp(const Settings& settings) {
    if (settings.netIpLookup.empty()) {
        return {};
    }
    // A plain read of the page: none of our default header lines.
    WebResponse page = WebRequest(settings.netIpLookup, {.addDefaultHeaders = false,
                                                         .caBundle = settings.tlsCaBundle,
                                                         .maxBodyBytes = settings.documentCap});
    return TextBetween(page.body, R"(<dd class="fz24">)", "</dd>");
}

bool LaunchEngine(EngineEndpoint& engine, const Settings& settings, EngineLaunchParams params,
                  int probeWindowMs) {
    params = WithEngineDefaults(std::move(params), settings.engineRpcSecret);
    engine.rpcPort = params.rpcPort;
    engine.rpcSecret = params.rpcSecret;
    engine.maxReplyBytes = settings.engineReplyCap;
    if (!WriteEngineSecret(params.confPath, params.rpcSecret)) {
        return false;
    }
    std::vector<std::string> argv = {GbkToUtf8(params.exePath)};
    for (std::string& arg :
         EngineArguments(params, LookupExternalIp(settings), static_cast<long>(getpid()))) {
        argv.push_back(std::move(arg));
    }
    engine.pid = StartProcess(argv);
    if (engine.pid <= 0) {
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(probeWindowMs);
    for (;;) {
        if (ProbeVersion(engine)) {
            return true;
        }
        if (!ProcessRunning(engine.pid) || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace corvane
