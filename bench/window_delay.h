#pragma once

// How long the window's event loop is held up during the last seconds of a large download:
// the window's own download flow and its engine worker against the engine called on the
// window's thread, as every monitor tick did before the worker.

#include <filesystem>
#include <string>

namespace corvane::bench {

struct WindowDelayConfig {
    std::filesystem::path dir;        // the engine, the working directory, the downloads
    std::filesystem::path engineZip;  // the engine archive the build packs
    std::string url;                  // the file on the loopback server
    int rounds = 3;
    int lastSeconds = 5;  // the stretch before the hand-over that is measured
    int timeoutS = 300;   // each download
};

// Runs the rounds on the offscreen platform and prints each round and the medians; 0 when
// every download was handed over complete.
int RunWindowDelay(int argc, char** argv, const WindowDelayConfig& config);

}  // namespace corvane::bench
