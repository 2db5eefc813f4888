#include "core/engine/engine_launch.h"

#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/engine/engine_client.h"
#include "core/http/web_request.h"
#include "core/platform/loopback_ports.h"
#include "core/platform/process.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The preferred ports, then twice a fresh RPC port when someone else's socket turns out to
// listen on the one we gave the engine.
constexpr int kLaunchAttempts = 3;
constexpr auto kProbePause = 10ms;
constexpr auto kEndWait = 2s;

// The system's store of certificate authorities as one file: libcurl's default, which is what
// the rest of the program trusts.
std::string SystemCaBundle() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info != nullptr && info->age >= CURLVERSION_SEVENTH && info->cainfo != nullptr) {
        return info->cainfo;
    }
    return "/etc/ssl/certs/ca-certificates.crt";
}

// Gives up each port that someone else holds (and the RPC port in any case when `renewRpc`)
// for one the kernel calls free.
void ChoosePorts(EngineLaunchParams& params, bool renewRpc) {
    auto choose = [](Text& port, PortProtocol protocol, bool renew) {
        if (renew || !PortFree(std::atoi(port.c_str()), protocol)) {
            if (const int free = PickFreePort(protocol); free > 0) {
                port = std::to_string(free);
            }
        }
    };
    choose(params.rpcPort, PortProtocol::Tcp, renewRpc);
    choose(params.listenPort, PortProtocol::Tcp, false);
    choose(params.dhtPort, PortProtocol::Udp, false);
}

enum class Probe {
    Answered,   // our engine listens on its port and knows the secret
    Contested,  // another process's socket listens there: the engine can never have it
    Failed,     // the engine ended, or did not answer in time
};

// Waits for the engine to listen (it needs a moment) and asks its version; nothing goes out
// before the socket on the port is the engine's own.
Probe AwaitEngine(const EngineEndpoint& engine, Clock::time_point deadline) {
    const auto pid = static_cast<pid_t>(engine.pid);
    const int port = std::atoi(engine.rpcPort.c_str());
    for (;;) {
        switch (LoopbackListenerOwner(pid, port)) {
            case ListenerOwner::Other:
                return Probe::Contested;
            case ListenerOwner::Process:
                if (ProbeVersion(engine)) {
                    return Probe::Answered;
                }
                break;
            case ListenerOwner::Nobody:
                break;
        }
        if (!ProcessRunning(pid) || Clock::now() >= deadline) {
            return Probe::Failed;
        }
        std::this_thread::sleep_for(kProbePause);
    }
}

// Ends the engine we started and gave up on, by its id.
void EndEngine(pid_t pid) {
    for (int signal : {SIGTERM, SIGKILL}) {
        if (!ProcessRunning(pid)) {
            return;
        }
        ::kill(pid, signal);
        const auto deadline = Clock::now() + kEndWait;
        while (ProcessRunning(pid) && Clock::now() < deadline) {
            std::this_thread::sleep_for(kProbePause);
        }
    }
}

}  // namespace

Text LookupExternalIp(const Settings& settings) {
    if (settings.netIpLookup.empty()) {
        return {};
    }
    // A plain read of the page: none of our default header lines.
    WebResponse page =
        WebRequest(settings.netIpLookup, {.addDefaultHeaders = false,
                                          .caBundle = settings.tlsCaBundle,
                                          .timeoutSeconds = kDecorationTimeoutSeconds,
                                          .maxBodyBytes = settings.documentCap});
    return TextBetween(page.body, R"(<dd class="fz24">)", "</dd>");
}

bool LaunchEngine(EngineEndpoint& engine, const Settings& settings, EngineLaunchParams params,
                  int probeWindowMs) {
    params = WithEngineDefaults(std::move(params), settings.engineRpcSecret);
    engine.rpcSecret = params.rpcSecret;
    engine.maxReplyBytes = settings.engineReplyCap;
    if (!WriteEngineSecret(params.confPath, params.rpcSecret)) {
        return false;
    }
    if (!settings.tlsCaBundle.empty() && params.caCertificate.empty()) {
        params.caCertificate =
            WriteEngineCaCertificates(EngineFolder(params.exePath) + "ca-certificates.pem",
                                      SystemCaBundle(), settings.tlsCaBundle);
        if (params.caCertificate.empty()) {
            return false;
        }
    }
    const Text externalIp = LookupExternalIp(settings);
    for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        ChoosePorts(params, attempt > 0);
        engine.rpcPort = params.rpcPort;
        engine.listenPort = params.listenPort;
        engine.dhtPort = params.dhtPort;
        std::vector<std::string> argv = {GbkToUtf8(params.exePath)};
        for (std::string& arg :
             EngineArguments(params, externalIp, static_cast<long>(::getpid()))) {
            argv.push_back(std::move(arg));
        }
        ProcessOptions options;
        if (!params.libraryPath.empty()) {
            options.environment["LD_LIBRARY_PATH"] = params.libraryPath;
        }
        engine.pid = StartProcess(argv, options);
        if (engine.pid <= 0) {
            engine.pid = 0;
            return false;
        }
        const Probe probe =
            AwaitEngine(engine, Clock::now() + std::chrono::milliseconds(probeWindowMs));
        if (probe == Probe::Answered) {
            return true;
        }
        // An engine that cannot listen where we talk to it is of no use, and one that did not
        // answer is not left running either.
        EndEngine(static_cast<pid_t>(engine.pid));
        engine.pid = 0;
        if (probe == Probe::Failed) {
            return false;
        }
    }
    return false;
}

bool RelaunchEngine(EngineEndpoint& engine, const Settings& settings, EngineLaunchParams params,
                    int probeWindowMs) {
    if (engine.pid > 0) {
        EndEngine(static_cast<pid_t>(engine.pid));
    }
    engine.pid = 0;
    return LaunchEngine(engine, settings, std::move(params), probeWindowMs);
}

}  // namespace corvane
