// Launches the engine the way the program does, prints its process id and exits, so a test
// can watch the engine end with the program that started it.
// Usage: engine_launcher EXE RPC_PORT LISTEN_PORT DHT_PORT

#include <curl/curl.h>

#include <cstdio>

#include "core/engine/engine_launch.h"
#include "core/text/encoding.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    corvane::Settings settings;
    settings.netIpLookup.clear();
    corvane::EngineEndpoint engine;
    corvane::EngineLaunchParams params;
    params.exePath = corvane::Utf8ToGbk(argv[1]);
    params.rpcPort = argv[2];
    params.listenPort = argv[3];
    params.dhtPort = argv[4];
    if (!corvane::LaunchEngine(engine, settings, params)) {
        std::fprintf(stderr, "the engine did not answer\n");
        return 1;
    }
    std::printf("%ld\n", engine.pid);
    return 0;
}
