#pragma once

// Starting an installed game by what its program is: a Linux program or script directly, a
// Windows program through its runner in a prefix of its own, made on the first start and made
// ready for the game's language. The start is watched for its first seconds, so a program
// that ends at once with an error is reported with its cause instead of passing for started.
//
// Everything here blocks (a fresh prefix takes many seconds): call it off the window's thread.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/game/program_kind.h"
#include "core/game/runner_choice.h"
#include "core/game/start_texts.h"
#include "core/text/text.h"

namespace corvane {

struct GameStartRequest {
    Text program;      // the program's path (GBK); empty: the document names none
    Text programName;  // its name as the document gives it, for the messages
    Text workDir;      // its working directory (GBK)
    Text installDir;   // the installation's folder (GBK): the prefix belongs to it
    Text dataFolder;   // the copy's data folder (GBK, trailing "/"): prefixes, locale, logs
    RunnerLookup runners;
    std::string localeSetting;   // game.locale (UTF-8)
    std::string documentLocale;  // the document's 运行语言 (UTF-8)
    // Our own lines for the game's log (the programs' output goes to the same file).
    std::function<void(const std::string& line)> note;
    // The page's status while the start takes time; called from the calling thread.
    std::function<void(const Text& status)> status;
    // How long a start is watched before it counts as started.
    std::chrono::milliseconds watch{std::chrono::seconds(4)};
    // How long the making of a prefix may take.
    std::chrono::milliseconds prefixLimit{std::chrono::minutes(5)};
};

struct GameStartOutcome {
    bool started = false;
    StartFailureText failure;  // when not started
    // The runner's or program's own words about the failure (the log's last error lines).
    std::string cause;
    // Lines for standard error either way (ignored values, a locale that could not be made).
    std::vector<std::string> notes;
    ProgramKind kind = ProgramKind::Missing;
    bool prefixMade = false;  // this start made the prefix
    Text prefix;              // the prefix used (GBK, trailing "/"); empty for Linux programs
    pid_t pid = -1;           // the game's process when it started
};

GameStartOutcome StartGame(const GameStartRequest& request);

// The game's log in the data folder: dataFolder + "logs/game.log" (GBK).
Text GameLogPath(const Text& dataFolder);

// What in a runner's output says why a start failed: its error lines ("err:" for Wine), else
// its last lines; at most five lines, each cut to 300 bytes. Empty when it said nothing.
std::string StartFailureCause(std::string_view output);

}  // namespace corvane
