// The corvane executable: reads the settings, then runs what the command line asks for.

#include <curl/curl.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTranslator>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config/carried_block.h"
#include "core/config/settings.h"
#include "core/installer/verify_command.h"
#include "core/platform/data_folder.h"
#include "core/platform/instance_lock.h"
#include "core/platform/music_player.h"
#include "core/platform/paths.h"
#include "core/resolvers/resolve_command.h"
#include "core/shell/app_state.h"
#include "core/shell/download/job_log.h"
#include "core/shell/startup.h"
#include "core/shell/unattended_dialogs.h"
#include "core/shell/unattended_options.h"
#include "core/text/encoding.h"
#include "embedded/engine_archive32.h"
#include "embedded/engine_archive64.h"
#include "ui/installer/install_flow.h"
#include "ui/shell/desktop_integration.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/front_channel.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_text.h"
#include "ui/shell/qt_user_dialogs.h"
#include "ui/shell/startup_runner.h"
#include "ui/unattended/unattended_run.h"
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
        "  verify --install-dir DIR\n"
        "               check every file the installation in DIR recorded against its size\n"
        "               and CRC32; print the missing and damaged ones\n"
        "  --unattended --download-dir DIR --install-dir DIR [--screenshots DIR]\n"
        "               [--time-limit SECONDS]\n"
        "               run the whole job in the window without clicks: download into the\n"
        "               first directory, install into the second, start the program; save a\n"
        "               picture of the window at every step; give up after SECONDS (3600).\n"
        "               Questions get the cautious answer (the package is kept). Exit 0 only\n"
        "               when the program was installed and still ran (or had ended well)\n"
        "               a few seconds after its start. Without a display the window is\n"
        "               drawn off screen.\n"
        "  --version    show the version and exit\n"
        "\n"
        "Environment:\n"
        "  CORVANE_SETTINGS   an INI file (UTF-8, key=value lines) overriding these settings:\n");
    for (std::string_view key : corvane::SettingKeys()) {
        std::printf("                     %.*s\n", static_cast<int>(key.size()), key.data());
    }
    std::printf(
        "\n"
        "Exit status:\n"
        "  0  success: the window was closed; --unattended installed and started the program;\n"
        "     resolve printed an absolute http(s) address; the window was asked for while the\n"
        "     program was already running for this user (it is asked to come to the front);\n"
        "     verify found every file whole\n"
        "  1  failure: the startup ended the program, --unattended failed (the reason is on\n"
        "     standard error), resolve printed what is no address (the resolver's failure),\n"
        "     or verify found missing or damaged files\n"
        "  2  a mistake on the command line, a settings file that cannot be read, or (verify)\n"
        "     a folder without a record, or one whose record is damaged or edited\n"
        "  3  --unattended while another copy of this program is running for this user\n"
        "     (\"another copy of this program is running\" on standard error); nothing done\n"
        "\n"
        "A Windows program (by its header, not its name) starts through game.runner, else\n"
        "umu-run, else wine, in a prefix of its own under the data folder's prefixes/, in\n"
        "the locale game.locale (zh_CN: codepage 936 and the Chinese font names mapped to a\n"
        "font of this machine). What the game and its runner print goes to game.log.\n"
        "\n"
        "Job log and game log (for support; no address's query, token or cookie is recorded):\n"
        "  %s\n",
        corvane::GbkToUtf8(
            corvane::JobLogFolder(corvane::DataFolderPath(corvane::DataHomePath(), CORVANE_APP_ID)))
            .c_str());
}

// Nested event loops (an extraction keeps the events flowing while it runs) can hold the
// unattended run past its own limit; this ends the process a minute later whatever happens.
class Backstop {
  public:
    explicit Backstop(int seconds)
        : thread_([seconds](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              if (!wake.wait_for(lock, stop,
                                 std::chrono::seconds(seconds) + std::chrono::minutes(1),
                                 [] { return false; })) {
                  if (!stop.stop_requested()) {
                      std::fputs("corvane: unattended install failed: it did not end in time\n",
                                 stderr);
                      std::_Exit(EXIT_FAILURE);
                  }
              }
          }) {}

  private:
    std::jthread thread_;
};

// The exit status of an unattended start while another copy runs.
constexpr int kAnotherCopyRunning = 3;

int RunWindow(int argc, char** argv, const corvane::Settings& settings,
              const std::optional<corvane::UnattendedOptions>& unattended) {
    using corvane::operator""_gbk;
    QElapsedTimer started;
    started.start();
    std::optional<Backstop> backstop;
    if (unattended) {
        backstop.emplace(unattended->timeLimitSeconds);
    }
    QApplication app(argc, argv);
    QTranslator qtTexts;
    if (corvane::LoadQtTranslations(qtTexts)) {
        QCoreApplication::installTranslator(&qtTexts);
    }
    // The desktop matches the window to its entry (the Wayland app id, the X11 window class),
    // and the installed icon names the window. Every name is this copy's own, so two
    // publishers' copies on one desktop are told apart.
    const QString applicationId = QStringLiteral(CORVANE_APP_ID);
    QCoreApplication::setApplicationName(applicationId);
    QGuiApplication::setDesktopFileName(applicationId);
    QApplication::setWindowIcon(corvane::ProgramIcon(applicationId));
    // A portable bundle carries a Chinese font for systems that have none.
    if (const char* fonts = std::getenv("CORVANE_FONT_DIR"); fonts != nullptr && fonts[0] == '/') {
        corvane::LoadFontsFrom(QString::fromLocal8Bit(fonts));
    }
    corvane::QtUserDialogs qtDialogs;
    corvane::UnattendedDialogs unattendedDialogs;
    corvane::UserDialogs& dialogs =
        unattended ? static_cast<corvane::UserDialogs&>(unattendedDialogs) : qtDialogs;

    // The one place the environment names the data folder; the rest is handed it. One program
    // per copy and data folder: a later start touches neither the working directory nor the
    // engine, and another publisher's copy has a folder, a lock and a channel of its own.
    const corvane::Text dataHome = corvane::DataHomePath();
    const corvane::Text dataFolder = corvane::DataFolderPath(dataHome, CORVANE_APP_ID);
    const QString frontChannel = corvane::ToQt(
        corvane::FrontChannelPath(dataFolder, CORVANE_APP_ID, std::getenv("XDG_RUNTIME_DIR")));
    corvane::InstanceLock lock(corvane::InstanceLockPath(dataFolder, CORVANE_APP_ID));
    if (lock.state() == corvane::InstanceLock::State::Busy) {
        // Nobody watches an unattended start: it says why it did nothing, with a status of
        // its own, and leaves the running copy alone.
        if (unattended) {
            std::fputs("corvane: another copy of this program is running\n", stderr);
            return kAnotherCopyRunning;
        }
        if (!corvane::AskToComeToFront(frontChannel)) {
            dialogs.Inform("程序已在运行"_gbk, "提示"_gbk);
        }
        return EXIT_SUCCESS;
    }

    corvane::AppState state;
    state.settings = settings;
    state.workDir = corvane::WorkDirPath(dataFolder);
    // Earlier versions kept one working directory for every copy straight in the data folder;
    // the stock build takes it over when it is plainly its own, and leaves anything else be.
    if (corvane::AdoptOldWorkDir(dataHome, CORVANE_APP_ID, state.workDir) ==
        corvane::OldWorkDir::Moved) {
        std::fprintf(stderr, "corvane: moved the working directory of the old layout to %s\n",
                     corvane::GbkToUtf8(state.workDir).c_str());
    }
    corvane::MarkWorkDir(state.workDir, CORVANE_APP_ID);
    corvane::StartupResources resources;
    resources.carriedBlock = corvane::BuiltInCarriedBlock();
    resources.engineArchive64 = corvane::embedded::EngineArchive64();
    resources.engineArchive32 = corvane::embedded::EngineArchive32();
    // A portable bundle carries the engine's libraries and names their folder here: the
    // engine runs from the working directory, far from them.
    if (const char* libraries = std::getenv("CORVANE_ENGINE_LIBRARY_PATH");
        libraries != nullptr && libraries[0] == '/') {
        resources.engineLibraryPath = libraries;
    }
    // The engine starts and the document comes while the windows are built; the startup
    // behind the splash takes both.
    // Shared with the startup routine, which may outlive this function when the watchdog
    // gives up on it.
    auto work = std::make_shared<corvane::StartupWork>(state, resources);
    corvane::MusicPlayer music;
    corvane::MainWindow window(state, dialogs, music);
    qtDialogs.SetParent(&window);
    corvane::FrontChannel front(frontChannel, [&window] { corvane::BringToFront(window); });

    corvane::UnattendedRun* run = nullptr;
    if (unattended) {
        run = new corvane::UnattendedRun(window, *unattended, started);  // owned by the window
    }
    corvane::DownloadFlowOptions downloadOptions;
    downloadOptions.logFolder = corvane::JobLogFolder(dataFolder);
    corvane::InstallFlow::Environment installEnvironment;
    if (run != nullptr) {
        run->ConfigureFlows(downloadOptions, installEnvironment);
    }
    corvane::DownloadFlow download(window, downloadOptions);
    // Gives 时钟3 its capture handler; the start command and the monitor install through it.
    corvane::InstallFlow install(window, installEnvironment);
    window.SetInstallPackage([&install, run] {
        if (run != nullptr) {
            run->BeforeInstall();
        }
        install.InstallPackage();
        if (run != nullptr) {
            run->LookSoon();
        }
    });

    auto startup = [&state, resources, work](corvane::StartupWindow& splash) {
        corvane::RunStartup(state, splash, resources, work.get());
    };
    corvane::StartupOptions options;
    if (run != nullptr) {
        run->ConfigureStartup(options);
    } else {
        options.endProcess = [] { std::_Exit(EXIT_FAILURE); };
    }
    if (corvane::OpenMainWindow(window, startup, options) != corvane::StartupOutcome::Finished) {
        // The startup may still run on its thread, holding this function's state: the process
        // ends here, at once, rather than unwind under it.
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
    if (run == nullptr) {
        return app.exec();
    }
    // The first sign a script that times the start can read: the window is up, the document in;
    // and the window system it is shown on.
    std::printf("corvane: window shown after %lld ms (platform %s)\n",
                static_cast<long long>(started.elapsed()),
                QGuiApplication::platformName().toUtf8().constData());
    std::fflush(stdout);
    run->Start();
    app.exec();
    if (!run->Ended()) {
        std::fputs("corvane: unattended install failed: the window closed before the end\n",
                   stderr);
        return EXIT_FAILURE;
    }
    return run->ExitStatus();
}

// Without a display the unattended mode draws its window off screen.
void UseOffscreenWithoutDisplay() {
    auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || value[0] == '\0';
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // These two read no setting: they answer even when the settings file is broken, which is
    // when a user asks them.
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", CORVANE_APP_ID, CORVANE_VERSION);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        PrintHelp();
        return 0;
    }
    // Reads no setting either: it only checks files on disk.
    if (argc >= 2 && std::strcmp(argv[1], "verify") == 0) {
        return corvane::RunVerifyCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout,
                                         std::cerr);
    }
    corvane::SettingsResult settings = corvane::LoadSettingsFromEnvironment();
    if (!settings.ok()) {
        std::fprintf(stderr, "corvane: %s\n", settings.error.c_str());
        return 2;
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
    std::optional<corvane::UnattendedOptions> unattended;
    if (argc >= 2 && std::strcmp(argv[1], "--unattended") == 0) {
        std::string error;
        unattended = corvane::ParseUnattendedArguments(
            std::vector<std::string>(argv + 2, argv + argc), &error);
        if (!unattended) {
            std::fprintf(stderr, "corvane: %s (see corvane --help)\n", error.c_str());
            return 2;
        }
        UseOffscreenWithoutDisplay();
        // Qt sees only the program's name: the options are ours.
        return RunWindow(1, argv, settings.settings, unattended);
    }
    if (argc >= 2) {
        std::fprintf(stderr, "corvane: unknown argument \"%s\" (see corvane --help)\n", argv[1]);
        return 2;
    }
    return RunWindow(argc, argv, settings.settings, std::nullopt);
}
