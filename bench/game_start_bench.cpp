// One start of a Windows game as "立即体验" makes it, for timing from outside beside what a
// player types by hand: with --fresh the game's prefix is removed first, so the start makes it
// (wineboot, the Chinese font names, the registry on disk) before the game runs.
//
//   game_start_bench DATA_DIR INSTALL_DIR PROGRAM [--fresh | --print-prefix]
//
// The start is watched until the program ends (a probe that ends at once), so the time is the
// whole of it. Exit 0 when the game started; --print-prefix prints the prefix and starts
// nothing.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/game/game_start.h"
#include "core/game/wine_prefix.h"
#include "core/text/encoding.h"

int main(int argc, char** argv) {
    using namespace corvane;
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: game_start_bench DATA_DIR INSTALL_DIR PROGRAM [--fresh | "
                     "--print-prefix]\n");
        return 2;
    }
    const std::string data = std::string(argv[1]) + "/";
    const std::string install = std::string(argv[2]) + "/";
    const std::string prefix = GamePrefixPath(data, install);
    const std::string option = argc > 4 ? argv[4] : "";
    if (option == "--print-prefix") {
        std::printf("%s\n", prefix.c_str());
        return 0;
    }
    if (option == "--fresh") {
        std::error_code ignored;
        std::filesystem::remove_all(prefix, ignored);
    }
    GameStartRequest request;
    request.program = Utf8ToGbk(argv[3]);
    request.programName = request.program;
    request.workDir = Utf8ToGbk(install);
    request.installDir = Utf8ToGbk(install);
    request.dataFolder = Utf8ToGbk(data);
    request.runners = SystemRunnerLookup("wine", "");
    request.localeSetting = "zh_CN";
    request.watch = std::chrono::seconds(60);
    const GameStartOutcome outcome = StartGame(request);
    if (!outcome.started) {
        std::fprintf(stderr, "not started: %s\n%s\n", outcome.failure.reason.c_str(),
                     outcome.cause.c_str());
        return 1;
    }
    return 0;
}
