#pragma once

// The startup sequence: runs once on a worker thread while the splash window shows. It reads
// the carried configuration, prepares the working directory, starts the engine while it reads
// the online document (and the picture and music it names), and applies it to the windows.

#include <atomic>
#include <string_view>
#include <thread>

#include "core/shell/app_state.h"
#include "core/shell/startup_display.h"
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

// What the startup waits on: the engine's deployment, launch and probe, and beside it the
// online document the carried block names with the picture and music the document names,
// each on a thread of its own. Begun as early as the program can (before its windows are
// built), or by RunStartup itself. Nothing here touches the windows.
class StartupWork {
  public:
    // Begins both at once, with copies of the settings and the working directory of `state`
    // and of `resources` (whose carried bytes must stay where they are until the work ends).
    StartupWork(const AppState& state, const StartupResources& resources);
    // Waits for both (the fetches end within their time-outs).
    ~StartupWork() = default;
    StartupWork(const StartupWork&) = delete;
    StartupWork& operator=(const StartupWork&) = delete;

    // How the engine was asked to start (its preferred ports).
    const EngineLaunchParams& launch() const { return launch_; }
    // Waits for the engine; true when it answered, its endpoint then in `engine`. The waits
    // are made from one thread.
    bool WaitForEngine(EngineEndpoint& engine);
    // Nothing more is fetched once the document is in: nothing of it will be shown.
    void GiveUpDisplay() { givenUp_.store(true); }
    // Waits for the document and for what it names. `problem` (UTF-8): why a document that
    // arrived could not be read; empty otherwise.
    void WaitForDocument(RemoteConfig& remote, FetchedDisplay& display, std::string& problem);

  private:
    void StartEngine();
    void FetchDocument();

    const Settings settings_;
    const Text workDir_;
    const StartupResources resources_;
    EngineLaunchParams launch_;
    Text documentKind_;
    Text documentId_;
    std::atomic<bool> givenUp_{false};
    // Written by the threads, read after their end.
    EngineEndpoint engine_;
    bool engineAnswered_ = false;
    RemoteConfig remote_;
    std::string documentProblem_;
    FetchedDisplay display_;
    // Last: they start once everything above is set, and end before any of it goes.
    std::jthread engineThread_;
    std::jthread documentThread_;
};

// Steps of the startup; the windows change in the same order whatever finishes first. Takes
// the work `begun` earlier, or begins it. Returns false after a fatal path: the engine did not
// answer (the working directory is removed, the user told, the web page opened and the end of
// the process asked for, and nothing the document says is shown), or the document arrived but
// could not be read (the user told "获取云端数据失败，请尝试重新运行", the reason on standard
// error, the end asked for). True when the splash was closed.
bool RunStartup(AppState& state, StartupWindow& window, const StartupResources& resources,
                StartupWork* begun = nullptr);

// The working directory with the engine files: created when missing, the engine archive
// written when missing (the flavour of this system) and extracted over it on every start.
void PrepareWorkDir(const Text& workDir, const StartupResources& resources);

}  // namespace corvane
