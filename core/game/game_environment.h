#pragma once

// What a Windows game's environment needs from this machine: its locale (compiled into the
// data folder once when the system lacks it, which needs no root) and the CJK font fontconfig
// gives for its language.

#include <map>
#include <optional>
#include <string>

#include "core/game/game_locale.h"

namespace corvane {

struct LocaleSetup {
    bool ready = false;
    // LANG and LC_ALL, and LOCPATH for a locale of our own.
    std::map<std::string, std::optional<std::string>> environment;
    std::string problem;  // when not ready: why (English, for the logs)
};

// The locale `locale.name` + ".UTF-8": the system's when it has one, else the one compiled
// under `localeFolder` (UTF-8, trailing "/"), compiled there now with localedef when missing.
// Compiled into a folder of its own first and moved into place whole, so a start that is
// killed never leaves half a locale behind. Its output goes to `logFile`.
LocaleSetup PrepareLocale(const GameLocale& locale, const std::string& localeFolder,
                          const std::string& logFile);

// The family fontconfig chooses for text in `language` ("zh-cn"), or "" when it has none that
// covers the language (or fc-match is missing).
std::string FontFamilyFor(const std::string& language, const std::string& logFile);

}  // namespace corvane
