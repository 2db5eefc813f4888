#pragma once

// What "立即体验" asks of the game's start: the program the document names inside the
// installation, the copy's data folder (prefixes, locale, logs) and the build's settings.

#include "core/game/game_start.h"
#include "core/shell/app_state.h"
#include "core/text/text.h"

namespace corvane {

// The copy's data folder (GBK, trailing "/"): the folder the working directory lies in.
Text DataFolderOfWorkDir(const Text& workDir);

// The request for the game installed in `installDir` (GBK). Its lines go to "game.log" in the
// data folder's logs, rotated like the job's log.
GameStartRequest GameStartRequestFor(const Text& installDir, const AppState& state);

}  // namespace corvane
