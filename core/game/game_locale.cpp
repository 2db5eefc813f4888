/*
 * Picks the locale a game runs in from two text values, the document's field first and then the
 * setting. Each is matched against a fixed table: an empty value is passed over, an unknown one is
 * noted in the result and passed over, and a known one or "none" ends the search. When neither
 * decides, the choice stays inactive but still carries the values that were ignored.
 */
#include "core/game/game_locale.h"

#include <array>

namespace corvane {
namespace {

// Built on the first call and shared after that, so callers copy an entry before changing it. A
// locale added here also belongs in ChooseGameLocale's message, which lists the names by hand.
const std::array<GameLocale, 5>& KnownLocales() {
    // The dialog font names come first: Wine's own dialogs and many games' menus use them.
    static const std::array<GameLocale, 5> locales = {{
        {"zh_CN",
         "zh-cn",
         {"MS Shell Dlg", "MS Shell Dlg 2", "SimSun", "NSimSun", "SimHei", "Microsoft YaHei",
          "Microsoft YaHei UI", "KaiTi", "FangSong", "宋体", "新宋体", "黑体", "微软雅黑", "楷体",
          "仿宋"}},
        {"zh_TW",
         "zh-tw",
         {"MS Shell Dlg", "MS Shell Dlg 2", "PMingLiU", "MingLiU", "Microsoft JhengHei",
          "Microsoft JhengHei UI", "DFKai-SB", "新細明體", "細明體", "微軟正黑體", "標楷體"}},
        {"ja_JP",
         "ja",
         {"MS Shell Dlg", "MS Shell Dlg 2", "MS Gothic", "MS PGothic", "MS UI Gothic", "MS Mincho",
          "MS PMincho", "Meiryo", "Meiryo UI", "Yu Gothic", "ＭＳ ゴシック", "ＭＳ Ｐゴシック",
          "ＭＳ 明朝", "ＭＳ Ｐ明朝", "メイリオ"}},
        {"ko_KR",
         "ko",
         {"MS Shell Dlg", "MS Shell Dlg 2", "Gulim", "GulimChe", "Dotum", "DotumChe", "Batang",
          "BatangChe", "Malgun Gothic", "굴림", "굴림체", "돋움", "돋움체", "바탕", "바탕체",
          "맑은 고딕"}},
        {"en_US", "", {}},
    }};
    return locales;
}

enum class Reading { Empty, None, Known, Unknown };

// Compares whole values, case included: "zh_cn" and "zh_CN.UTF-8" are both Unknown. `locale` is
// written for Known alone.
Reading Read(std::string_view value, GameLocale& locale) {
    if (value.empty()) {
        return Reading::Empty;
    }
    if (value == "none" || value == "无") {
        return Reading::None;
    }
    for (const GameLocale& known : KnownLocales()) {
        if (value == known.name) {
            locale = known;
            return Reading::Known;
        }
    }
    return Reading::Unknown;
}

// A value as standard error may show it: short, and without control characters that a
// terminal would act on.
std::string Shown(std::string_view value) {
    std::string shown;
    for (const char c : value.substr(0, 40)) {
        // The cast keeps UTF-8 bytes from 0x80 up: as signed chars they would be negative and
        // become '?'.
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    }
    return value.size() > 40 ? shown + "..." : shown;
}

}  // namespace

LocaleChoice ChooseGameLocale(std::string_view setting, std::string_view documentField) {
    LocaleChoice choice;
    const std::pair<std::string_view, std::string_view> sources[] = {
        {documentField, "the document's 运行语言"}, {setting, "the setting game.locale"}};
    for (const auto& [value, source] : sources) {
        GameLocale locale;
        switch (Read(value, locale)) {
            case Reading::Empty:
                continue;
            case Reading::Unknown:
                choice.ignored.push_back(std::string(source) + " \"" + Shown(value) +
                                         "\" is no locale this program knows (zh_CN, zh_TW, "
                                         "ja_JP, ko_KR, en_US or none): ignored");
                continue;
            case Reading::None:
                // "none" in the document also stops the search: with the setting at "ja_JP" the
                // choice still stays inactive.
                return choice;
            case Reading::Known:
                choice.active = true;
                choice.locale = std::move(locale);
                return choice;
        }
    }
    return choice;
}

}  // namespace corvane
