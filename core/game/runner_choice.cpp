/*
 * Picks the program that will run a Windows game and judges whether a Wine installation lacks its
 * 32-bit half. SystemRunnerLookup packs the two settings with two functions that question the real
 * machine, and ChooseRunner works only through that lookup, so it touches neither environment nor
 * disk itself. Its answer is a Runner ready to start, or one of kind None whose `missing` names
 * what was sought.
 */
#include "core/game/runner_choice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace corvane {
namespace {

// stat follows links, so a link to a program counts. The regular-file test is needed because X_OK
// on a folder only means that it may be entered.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The parent without a trailing slash: "/usr/bin/wine" gives "/usr/bin", while "/wine" and a name
// without any slash give "/".
std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

Runner Missing(std::string what) {
    Runner runner;
    runner.missing = std::move(what);
    return runner;
}

Runner Umu(const RunnerLookup& lookup, std::string program) {
    Runner runner;
    runner.kind = RunnerKind::Umu;
    runner.program = std::move(program);
    if (!lookup.protonPath.empty()) {
        runner.environment["PROTONPATH"] = lookup.protonPath;
    }
    return runner;
}

Runner Wine(std::string program) {
    Runner runner;
    runner.kind = RunnerKind::Wine;
    runner.program = std::move(program);
    return runner;
}

}  // namespace

// A setting that names a runner is binding: if that runner is absent the result is Missing,
// without trying the other one. Only an empty setting searches for umu-run and then wine, and
// reports "wine" when both are absent.
Runner ChooseRunner(const RunnerLookup& lookup) {
    if (lookup.setting == "umu") {
        std::string umu = lookup.findOnPath("umu-run");
        return umu.empty() ? Missing("umu-run") : Umu(lookup, std::move(umu));
    }
    if (lookup.setting == "wine") {
        std::string wine = lookup.findOnPath("wine");
        return wine.empty() ? Missing("wine") : Wine(std::move(wine));
    }
    if (!lookup.setting.empty()) {
        // The settings file only takes an absolute path here.
        return lookup.executable(lookup.setting) ? Wine(lookup.setting) : Missing(lookup.setting);
    }
    if (std::string umu = lookup.findOnPath("umu-run"); !umu.empty()) {
        return Umu(lookup, std::move(umu));
    }
    if (std::string wine = lookup.findOnPath("wine"); !wine.empty()) {
        return Wine(std::move(wine));
    }
    return Missing("wine");
}

std::string FindOnPath(std::string_view name, std::string_view pathVariable) {
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return {};
    }
    std::size_t from = 0;
    // With `<=` the loop also visits an empty last entry, and it still ends: for "/usr/bin:/bin"
    // (13 characters) the second entry sets `colon` to 13 and `from` to 14.
    while (from <= pathVariable.size()) {
        std::size_t colon = pathVariable.find(':', from);
        if (colon == std::string_view::npos) {
            colon = pathVariable.size();
        }
        const std::string_view folder = pathVariable.substr(from, colon - from);
        // An empty entry or a relative one would make the choice depend on our working
        // directory: only absolute folders count.
        if (folder.starts_with('/')) {
            std::string candidate(folder);
            if (!candidate.ends_with('/')) {
                candidate += '/';
            }
            candidate += name;
            if (IsExecutableFile(candidate)) {
                return candidate;
            }
        }
        from = colon + 1;
    }
    return {};
}

RunnerLookup SystemRunnerLookup(std::string setting, std::string protonPath) {
    RunnerLookup lookup;
    lookup.setting = std::move(setting);
    lookup.protonPath = std::move(protonPath);
    lookup.findOnPath = [](std::string_view name) {
        // PATH is read at each search, not when the lookup is built. A null pointer must not
        // become a string_view, so usual folders stand in for an unset PATH.
        const char* path = std::getenv("PATH");
        return FindOnPath(name, path == nullptr ? "/usr/local/bin:/usr/bin:/bin" : path);
    };
    lookup.executable = IsExecutableFile;
    return lookup;
}

bool WineLacks32Bit(const std::string& wineProgram,
                    const std::function<bool(const std::string& path)>& exists) {
    // /usr/bin/wine is a link or a wrapper; the installation is the folder above its bin/.
    std::string resolved = wineProgram;
    if (char real[PATH_MAX]; realpath(wineProgram.c_str(), real) != nullptr) {
        resolved = real;
    }
    // "/opt/wine/bin/wine" gives "/opt/wine". For "/bin/wine" the prefix is "/", which becomes an
    // empty root so that the paths below don't start with two slashes.
    const std::string prefix = Folder(Folder(resolved));
    const std::string root = prefix == "/" ? std::string() : prefix;
    // A split installation keeps its 64-bit loader as lib/wine/wine64 and the 32-bit one as
    // lib/wine/wine, which comes with the 32-bit half.
    if (!exists(root + "/lib/wine/wine64")) {
        return false;
    }
    if (exists(root + "/lib/wine/wine")) {
        return false;
    }
    // Any one of these folders is enough to count the 32-bit half as present.
    for (const char* folder :
         {"/lib/i386-linux-gnu/wine/i386-unix", "/lib/wine/i386-unix", "/lib32/wine/i386-unix"}) {
        if (exists(root + folder)) {
            return false;
        }
    }
    return true;
}

}  // namespace corvane
