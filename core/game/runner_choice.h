#pragma once

// Which program runs a Windows game: the setting game.runner when it names one, else umu-run
// (Proton outside Steam) when it is installed, else Wine.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

enum class RunnerKind {
    None,  // nothing that can run it: `missing` says what to install
    Umu,   // umu-run, which brings Proton and makes its prefixes itself
    Wine,  // wine, or a program the setting names that takes wine's command line
};

struct Runner {
    RunnerKind kind = RunnerKind::None;
    std::string program;  // its absolute path (UTF-8)
    // For None: the program that was looked for ("wine", "umu-run", or the setting's path).
    std::string missing;
    // What the runner needs in its environment besides the prefix (PROTONPATH for umu-run).
    std::map<std::string, std::optional<std::string>> environment;
};

struct RunnerLookup {
    std::string setting;     // game.runner
    std::string protonPath;  // game.protonPath
    // The absolute path of a program on PATH, or "" when there is none.
    std::function<std::string(std::string_view name)> findOnPath;
    // Whether an absolute path is a file this user may run.
    std::function<bool(const std::string& path)> executable;
};

Runner ChooseRunner(const RunnerLookup& lookup);

// The lookup of this machine: PATH from the environment and access(2).
RunnerLookup SystemRunnerLookup(std::string setting, std::string protonPath);

// The absolute path of the regular, executable file `name` in one of the folders of
// `pathVariable` (":"-separated, as PATH), or "" when there is none.
std::string FindOnPath(std::string_view name, std::string_view pathVariable);

// Whether the Wine at `wineProgram` can only run 64-bit programs: an installation whose 32-bit
// half is a package of its own (on Debian, wine32 of the i386 architecture) that is not there.
// `exists` tells whether a path exists. Unknown layouts count as able.
bool WineLacks32Bit(const std::string& wineProgram,
                    const std::function<bool(const std::string& path)>& exists);

}  // namespace corvane
