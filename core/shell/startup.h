#pragma once

// The startup sequence: runs once on a worker thread while the splash window shows. It reads
// the carried configuration, prepares the working directory, starts the engine, reads the
// online document and applies it to the windows.

#include <string_view>

#include "core/shell/app_state.h"
#include "core/shell/startup_window.h"

namespace corvane {

// What the program carries and the startup deploys.
struct StartupResources {
    std::string_view carriedBlock;     // GBK configuration block
    std::string_view engineArchive64;  // ZIP of the engine for 64-bit systems
    std::string_view engineArchive32;  // and for 32-bit ones
    // The engine's preferred ports; empty: its usual ones. A port another program holds is
    // replaced by a free one (LaunchEngine).
    Text rpcPort;
    Text listenPort;
    Text dhtPort;
    int engineProbeWindowMs = 5000;
    // Libraries for the engine alone (EngineLaunchParams::libraryPath); empty: the system's.
    std::string engineLibraryPath;
};

// Steps of the startup, in order. Returns false after the fatal path (the engine did not
// answer: the working directory is removed, the user told, the web page opened and the end of
// the process asked for); true when the splash was closed.
bool RunStartup(AppState& state, StartupWindow& window, const StartupResources& resources);

// The working directory with the engine files: created when missing, the engine archive
// written when missing (the flavour of this system) and extracted over it on every start.
void PrepareWorkDir(const Text& workDir, const StartupResources& resources);

}  // namespace corvane
