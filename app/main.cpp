// The corvane executable: reads the settings, then runs what the command line asks for.

#include <curl/curl.h>
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/carried_block.h"
#include "core/config/settings.h"
#include "core/platform/music_player.h"
#include "core/resolvers/resolve_command.h"
#include "core/shell/app_state.h"
#include "core/shell/startup.h"
#include "embedded/engine_archive32.h"
#include "embedded/engine_archive64.h"
#include "ui/installer/install_flow.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_user_dialogs.h"
#include "ui/shell/startup_runner.h"
#include "version.h"

namespace {

void PrintHelp() {
    std::printf(
        "Usage: corvane [OPTION]\n"
        "Downloads a publisher's package from its cloud-drive share and installs it.\n"
        "\n"
        "  --help       show this help and exit\n"
        "  resolve DRIVE SHARE [--token TOKEN]\n"
        "               print the direct address the drive's resolver makes of SHARE\n"
        "  --version    show the version and exit\n"
        "\n"
        "Environment:\n"
        "  CORVANE_SETTINGS   an INI file (UTF-8, key=value lines) overriding these settings:\n");
    for (std::string_view key : corvane::SettingKeys()) {
        std::printf("                     %.*s\n", static_cast<int>(key.size()), key.data());
    }
}

int RunWindow(int argc, char** argv, const corvane::Settings& settings) {
    QApplication app(argc, argv);
    corvane::AppState state;
    state.settings = settings;
    corvane::QtUserDialogs dialogs;
    corvane::MusicPlayer music;
    corvane::MainWindow window(state, dialogs, music);
    dialogs.SetParent(&window);
    corvane::DownloadFlow download(window);
    // Gives 时钟3 its capture handler; the start command and the monitor install through it.
    corvane::InstallFlow install(window);
    window.SetInstallPackage([&install] { install.InstallPackage(); });

    corvane::StartupResources resources;
    resources.carriedBlock = corvane::BuiltInCarriedBlock();
    resources.engineArchive64 = corvane::embedded::EngineArchive64();
    resources.engineArchive32 = corvane::embedded::EngineArchive32();
    auto startup = [&state, resources](corvane::StartupWindow& splash) {
        corvane::RunStartup(state, splash, resources);
    };
    corvane::StartupOptions options;
    options.endProcess = [] { std::_Exit(EXIT_FAILURE); };
    if (corvane::OpenMainWindow(window, startup, options) != corvane::StartupOutcome::Finished) {
        return EXIT_FAILURE;
    }
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    corvane::SettingsResult settings = corvane::LoadSettingsFromEnvironment();
    if (!settings.ok()) {
        std::fprintf(stderr, "corvane: %s\n", settings.error.c_str());
        return 2;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("corvane %s\n", CORVANE_VERSION);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        PrintHelp();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "resolve") == 0) {
        curl_global_init(CURL_GLOBAL_ALL);
        std::string out;
        std::string err;
        int status = corvane::RunResolveCommand(std::vector<std::string>(argv + 2, argv + argc),
                                                settings.settings, &out, &err);
        std::fputs(out.c_str(), stdout);
        std::fputs(err.c_str(), stderr);
        return status;
    }
    if (argc >= 2) {
        std::fprintf(stderr, "corvane: unknown argument \"%s\" (see corvane --help)\n", argv[1]);
        return 2;
    }
    return RunWindow(argc, argv, settings.settings);
}
