// Launches the engine the way the program does, prints its process id and exits, so a test
// can watch the engine end with the program that started it.
// Usage: engine_launcher EXE RPC_PORT LISTEN_PORT DHT_PORT [HOLD_DIR]
// With HOLD_DIR the launcher writes the engine's process id, secret and RPC port, one a line, to
// HOLD_DIR/engine, so the test can drive the engine, and exits only once HOLD_DIR/release
// exists (a minute at most).

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/engine/engine_launch.h"
#include "core/text/encoding.h"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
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
    if (argc == 6) {
        const std::filesystem::path hold = argv[5];
        {
            std::ofstream out(hold / "engine.part");
            out << engine.pid << "\n" << engine.rpcSecret << "\n" << engine.rpcPort << "\n";
        }
        std::filesystem::rename(hold / "engine.part", hold / "engine");
        for (int i = 0; i < 600 && !std::filesystem::exists(hold / "release"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return 0;
}
