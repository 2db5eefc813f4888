#include "core/game/game_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "core/game/game_environment.h"
#include "core/game/game_process.h"
#include "core/game/wine_prefix.h"
#include "core/platform/paths.h"
#include "core/platform/regular_file.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

using Environment = std::map<std::string, std::optional<std::string>>;
using std::chrono::seconds;

constexpr seconds kRegistryLimit{120};
constexpr seconds kServerLimit{60};
// A fresh prefix's user registry is some 30 KiB; a game's settings rarely add megabytes.
constexpr std::size_t kUserRegistryBytes = 64 << 20;
// The part of the log a failure's cause is looked for in.
constexpr std::size_t kCauseBytes = 64 * 1024;

// One start: the request, the log its programs write to, and what it found so far.
struct Start {
    const GameStartRequest& request;
    std::string log;  // UTF-8
    GameStartOutcome outcome;

    void Note(const std::string& line) const {
        if (request.note) {
            request.note(line);
        }
    }
    void Status(const Text& text) const {
        if (request.status) {
            request.status(text);
        }
    }
    GameStartOutcome Fail(StartFailureText failure) {
        outcome.failure = std::move(failure);
        Note("not started: " + outcome.failure.reason);
        return std::move(outcome);
    }
};

std::uint64_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// What the log gained from `offset` on, its last kCauseBytes at most.
std::string ReadSince(const std::string& path, std::uint64_t offset) {
    const std::uint64_t size = SizeOf(path);
    if (size <= offset) {
        return {};
    }
    const std::uint64_t from = std::max(offset, size > kCauseBytes ? size - kCauseBytes : 0);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(size - from), '\0');
    const ssize_t n = pread(fd, text.data(), text.size(), static_cast<off_t>(from));
    close(fd);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// The runner's environment: the prefix, the locale, and quieter Wine unless the user asked
// for other debug output.
Environment RunnerEnvironment(const Runner& runner, const std::string& prefix,
                              const Environment& locale) {
    Environment environment = runner.environment;
    environment.insert(locale.begin(), locale.end());
    environment["WINEPREFIX"] = prefix;
    if (std::getenv("WINEDEBUG") == nullptr) {
        environment["WINEDEBUG"] = "fixme-all";
    }
    if (runner.kind == RunnerKind::Umu && std::getenv("GAMEID") == nullptr) {
        environment["GAMEID"] = "umu-default";
    }
    return environment;
}

// Every Wine installation keeps its server beside its loader; another one's would not know
// this prefix's server.
std::string WineServerBeside(const Runner& runner) {
    return FindOnPath("wineserver", runner.program.substr(0, runner.program.rfind('/')));
}

// Whether the prefix's user registry maps the locale's first plain font name to `family`:
// Wine writes other characters escaped, and any one name shows whether the import took.
bool HoldsReplacement(const std::string& prefix, const GameLocale& locale,
                      const std::string& family) {
    std::string registry, why;
    bool missing = false;
    if (!ReadBoundedFile(prefix + "user.reg", kUserRegistryBytes, registry, why, missing)) {
        return false;
    }
    for (const std::string& name : locale.fontNames) {
        const bool plain = std::all_of(name.begin(), name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (plain && name.find("Shell Dlg") == std::string::npos) {
            return registry.find("\"" + name + "\"=\"" + family + "\"") != std::string::npos;
        }
    }
    return true;
}

// Waits, within its bound, for the prefix's Wine server to end, which writes the registry it
// holds to disk; at once when none runs.
void AwaitServer(Start& start, const Runner& runner, const Environment& environment) {
    if (runner.kind != RunnerKind::Wine) {
        return;
    }
    if (const std::string server = WineServerBeside(runner); !server.empty()) {
        RunHelper({.argv = {server, "-w"}, .environment = environment, .logFile = start.log},
                  kServerLimit);
    }
}

// The family the locale's font names should lead to on this machine ("" for none).
std::string WantedFamily(const Start& start, const LocaleChoice& locale) {
    if (!locale.active || locale.locale.fontNames.empty()) {
        return {};
    }
    return FontFamilyFor(locale.locale.fontLanguage, start.log);
}

// Maps the locale's font names to `family` in the prefix and marks the prefix made. Wine
// writes the import to disk when its server ends, after the game has long started: a later
// start reads it back (regedit answers 0 whatever it imported) and imports again what is not
// there. A failure leaves the game runnable (with boxes for text): it is noted, and the next
// start tries again.
void WriteFonts(Start& start, const Runner& runner, const std::string& prefix,
                const Environment& environment, const LocaleChoice& locale,
                const std::string& family) {
    PrefixMarker marker;
    marker.locale = locale.active ? locale.locale.name : std::string();
    if (locale.active && !locale.locale.fontNames.empty() && family.empty()) {
        start.outcome.notes.push_back("no font of this machine covers the language " +
                                      locale.locale.fontLanguage +
                                      ": its text may show as boxes (install fonts-noto-cjk)");
    } else if (!family.empty()) {
        const std::string reg = prefix + "corvane-fonts.reg";
        std::ofstream(reg, std::ios::binary | std::ios::trunc)
            << FontReplacementRegistry(family, locale.locale.fontNames);
        const HelperRun run = RunHelper({.argv = {runner.program, "regedit", "/S", reg},
                                         .environment = environment,
                                         .logFile = start.log},
                                        kRegistryLimit);
        if (run.exitCode == 0) {
            marker.font = family;
            start.Note("font names of " + locale.locale.name + " drawn with " + family);
        } else {
            start.outcome.notes.push_back(
                "the font names could not be written into the "
                "game's prefix");
        }
    }
    WritePrefixMarker(prefix, marker);
}

// Whether a prefix marked made is whole on disk: Wine's registry is written when its server
// ends, so a prefix whose server still runs is waited for before it is judged.
bool WholeOnDisk(Start& start, const Runner& runner, const std::string& prefix,
                 const Environment& environment) {
    if (runner.kind != RunnerKind::Wine) {
        return true;
    }
    std::error_code error;
    if (!std::filesystem::exists(prefix + "system.reg", error)) {
        AwaitServer(start, runner, environment);
    }
    return std::filesystem::exists(prefix + "system.reg", error);
}

// The prefix made whole for the game, or false when it could not be.
bool PreparePrefix(Start& start, const Runner& runner, const std::string& prefix,
                   const Environment& environment, const LocaleChoice& locale) {
    const PrefixInspection found = InspectPrefix(prefix);
    const std::string family = WantedFamily(start, locale);
    if (found.state == PrefixState::Ready && WholeOnDisk(start, runner, prefix, environment)) {
        const std::string wanted = locale.active ? locale.locale.name : std::string();
        // The font it was given has gone, another one is now the language's, the game's
        // language changed, or the names never reached the registry: they are written again.
        const bool held = found.marker.locale == wanted && found.marker.font == family &&
                          (family.empty() || runner.kind != RunnerKind::Wine ||
                           HoldsReplacement(prefix, locale.locale, family));
        if (!held) {
            WriteFonts(start, runner, prefix, environment, locale, family);
        }
        return true;
    }
    start.Status(PreparingStatusText());
    std::error_code error;
    if (found.state != PrefixState::Absent) {
        start.Note("the prefix " + prefix + " was left half made: made again");
        // Its server, if one still runs, ends before its folder goes.
        AwaitServer(start, runner, environment);
        std::filesystem::remove_all(prefix, error);
    }
    std::filesystem::create_directories(prefix, error);
    std::filesystem::permissions(prefix, std::filesystem::perms::owner_all, error);
    Environment boot = environment;
    // A prefix made for a game needs neither .NET nor a web browser engine; asking for them
    // would bring up their installers' questions.
    boot["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    start.Note("making the prefix " + prefix + " with " + runner.program);
    const HelperRun run = RunHelper(
        {.argv = {runner.program, "wineboot", "--init"}, .environment = boot, .logFile = start.log},
        start.request.prefixLimit);
    if (!run.started || run.timedOut || run.exitCode != 0) {
        start.Note(run.timedOut ? "the prefix was not made in time"
                                : "wineboot ended with " + std::to_string(run.exitCode));
        start.outcome.failure = PrefixFailure(run.timedOut);
        return false;
    }
    WriteFonts(start, runner, prefix, environment, locale, family);
    start.outcome.prefixMade = true;
    return true;
}

// Starts the command and watches it: a start that ends at once with an error is a failure with
// the cause the log gained meanwhile.
GameStartOutcome Watch(Start& start, GameCommand command) {
    start.Status(StartingStatusText());
    command.logFile = start.log;
    const std::uint64_t before = SizeOf(start.log);
    const WatchedStart watched = StartWatched(command, start.request.watch);
    if (watched.pid < 0) {
        return start.Fail(SpawnFailure(watched.failure));
    }
    start.outcome.pid = watched.pid;
    if (watched.running || (watched.exitCode == 0 && watched.signal == 0)) {
        start.outcome.started = true;
        start.Note(watched.running ? "started, process " + std::to_string(watched.pid)
                                   : "started; the program ended by itself with code 0");
        return std::move(start.outcome);
    }
    start.outcome.cause = StartFailureCause(ReadSince(start.log, before));
    return start.Fail(EndedAtOnceFailure(watched.exitCode, watched.signal));
}

// A Windows program names its file the Windows way for cmd; Wine sees / as drive Z:.
std::string WindowsPath(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
        c = c == '/' ? '\\' : c;
    }
    return windows;
}

GameStartOutcome StartWindowsProgram(Start& start, const std::string& program) {
    const GameStartRequest& request = start.request;
    const Runner runner = ChooseRunner(request.runners);
    if (runner.kind == RunnerKind::None) {
        return start.Fail(NoRunnerFailure(runner));
    }
    if (start.outcome.kind == ProgramKind::Windows32 && runner.kind == RunnerKind::Wine &&
        WineLacks32Bit(runner.program, [](const std::string& path) {
            std::error_code error;
            return std::filesystem::exists(path, error);
        })) {
        return start.Fail(NoWine32Failure());
    }
    const LocaleChoice locale = ChooseGameLocale(request.localeSetting, request.documentLocale);
    start.outcome.notes.insert(start.outcome.notes.end(), locale.ignored.begin(),
                               locale.ignored.end());
    Environment localeEnvironment;
    if (locale.active) {
        const LocaleSetup setup =
            PrepareLocale(locale.locale, GbkToUtf8(request.dataFolder) + "locale/", start.log);
        if (setup.ready) {
            localeEnvironment = setup.environment;
        } else {
            start.outcome.notes.push_back("the locale " + locale.locale.name +
                                          ".UTF-8 is not available (" + setup.problem +
                                          "): the game runs in the current one");
        }
    }
    start.outcome.prefix = WithTrailingSeparator(
        Utf8ToGbk(GamePrefixPath(GbkToUtf8(request.dataFolder), GbkToUtf8(request.installDir))));
    const std::string prefix = GbkToUtf8(start.outcome.prefix);
    const Environment environment = RunnerEnvironment(runner, prefix, localeEnvironment);
    if (!PreparePrefix(start, runner, prefix, environment, locale)) {
        return start.Fail(start.outcome.failure);
    }
    start.Note("starting " + program + " (" + std::string(ProgramKindName(start.outcome.kind)) +
               ") with " + runner.program);
    GameCommand command{.workingDirectory = GbkToUtf8(request.workDir), .environment = environment};
    command.argv = start.outcome.kind == ProgramKind::Batch
                       ? std::vector<std::string>{runner.program, "cmd", "/c", WindowsPath(program)}
                       : std::vector<std::string>{runner.program, program};
    return Watch(start, std::move(command));
}

}  // namespace

Text GameLogPath(const Text& dataFolder) {
    return WithTrailingSeparator(dataFolder) + "logs/game.log";
}

GameStartOutcome StartGame(const GameStartRequest& request) {
    Start start{request, GbkToUtf8(GameLogPath(request.dataFolder)), {}};
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(start.log).parent_path(), error);
    if (request.program.empty()) {
        start.outcome.kind = ProgramKind::Missing;
        return start.Fail(ProgramKindFailure(ProgramKind::Missing, request.programName));
    }
    const std::string program = GbkToUtf8(request.program);
    start.outcome.kind = ReadProgramKind(program);
    switch (start.outcome.kind) {
        case ProgramKind::Elf:
        case ProgramKind::Script:
            start.Note("starting " + program + " (" +
                       std::string(ProgramKindName(start.outcome.kind)) + ")");
            return Watch(start,
                         {.argv = {program}, .workingDirectory = GbkToUtf8(request.workDir)});
        case ProgramKind::Windows32:
        case ProgramKind::Windows64:
        case ProgramKind::Batch:
            return StartWindowsProgram(start, program);
        default:
            return start.Fail(ProgramKindFailure(start.outcome.kind, request.programName));
    }
}

std::string StartFailureCause(std::string_view output) {
    std::vector<std::string_view> errors;
    std::vector<std::string_view> lines;
    for (const std::string_view line : TextLines(output)) {
        if (line.empty()) {
            continue;
        }
        lines.push_back(line);
        if (line.find("err:") != std::string_view::npos) {
            errors.push_back(line);
        }
    }
    const std::vector<std::string_view>& chosen = errors.empty() ? lines : errors;
    std::string cause;
    const std::size_t first = chosen.size() > 5 ? chosen.size() - 5 : 0;
    for (std::size_t i = first; i < chosen.size(); ++i) {
        cause += std::string(chosen[i].substr(0, 300));
        cause += i + 1 < chosen.size() ? "\n" : "";
    }
    return cause;
}

}  // namespace corvane
