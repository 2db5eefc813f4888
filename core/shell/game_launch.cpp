/*
 * Turns the installed game's location and the application state into the request a game start
 * needs. The data folder is worked out from the working directory before the log is made, because
 * the log's folder is derived from it in turn.
 */
#include "core/shell/game_launch.h"

#include <memory>

#include "core/shell/download/job_log.h"
#include "core/shell/window_commands.h"
#include "core/text/encoding.h"

namespace corvane {

// Trailing slashes go first, or the last one would be taken for the parent's: "D:/copy/work/"
// gives "D:/copy/". With no slash left the result is empty.
Text DataFolderOfWorkDir(const Text& workDir) {
    Text folder = workDir;
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    const std::size_t slash = folder.rfind('/');
    return slash == Text::npos ? Text() : folder.substr(0, slash + 1);
}

GameStartRequest GameStartRequestFor(const Text& installDir, const AppState& state) {
    const LaunchTarget target = ProgramToLaunch(installDir, state.remote);
    GameStartRequest request;
    request.program = target.program;
    request.workDir = target.workDir;
    request.programName = state.remote.folderName.empty()
                              ? state.remote.mainProgramName
                              : state.remote.folderName + "/" + state.remote.mainProgramName;
    request.installDir = installDir;
    request.dataFolder = DataFolderOfWorkDir(state.workDir);
    request.runners = SystemRunnerLookup(state.settings.gameRunner, state.settings.gameProtonPath);
    request.localeSetting = state.settings.gameLocale;
    request.documentLocale = GbkToUtf8(state.remote.gameLocale);
    auto log =
        std::make_shared<RotatingJobLog>(JobLogFolder(request.dataFolder), 1 << 20, 5, "game.log");
    // The callback shares ownership of the log, which keeps it alive after this function returns.
    request.note = [log](const std::string& line) { log->Note(line); };
    return request;
}

}  // namespace corvane
