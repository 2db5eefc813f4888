#pragma once

// The language a Windows game runs in: the locale that gives Wine its codepage (936 for a
// Chinese game), and the Windows font names the game asks for, which a prefix maps to a font
// this machine has.

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct GameLocale {
    std::string name;          // "zh_CN"; the environment gets name + ".UTF-8"
    std::string fontLanguage;  // fontconfig's language for the font that replaces them
    // The Windows fonts such games ask for by name (UTF-8), which Wine does not have.
    std::vector<std::string> fontNames;
};

struct LocaleChoice {
    // False: the game keeps the environment it is started with ("none").
    bool active = false;
    GameLocale locale;
    // Values that were ignored, each named for standard error (UTF-8).
    std::vector<std::string> ignored;
};

// The document's "运行语言" (UTF-8) when it names a locale this program knows (or "none"),
// else the setting game.locale under the same rule, else no change. "zh_CN", "zh_TW", "ja_JP",
// "ko_KR" and "en_US" are known; "none" (or "无") asks for no change.
LocaleChoice ChooseGameLocale(std::string_view setting, std::string_view documentField);

}  // namespace corvane
