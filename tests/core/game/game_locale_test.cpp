// The game's locale: the document's 运行语言 over the setting, "none" for no change, unknown
// values named and ignored.

#include "core/game/game_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvane {
namespace {

TEST(GameLocale, TheDocumentThenTheSetting) {
    struct Case {
        const char* setting;
        const char* document;
        bool active;
        const char* name;
        std::size_t ignored;
    };
    // The document's value wins when it is known, and "none" or "无" there turns the locale off
    // even over a good setting. An unknown value falls back to the setting and is counted: "zh_TW"
    // with "zh_cn" stays "zh_TW" with one ignored, since names match by exact case, and "bogus"
    // with "klingon" leaves no locale and two ignored. Empty and "none" are never counted.
    const Case cases[] = {
        {"zh_CN", "", true, "zh_CN", 0},
        {"zh_CN", "ja_JP", true, "ja_JP", 0},
        {"zh_CN", "none", false, "", 0},
        {"zh_CN", "无", false, "", 0},
        {"none", "ko_KR", true, "ko_KR", 0},
        {"zh_CN", "xx_YY", true, "zh_CN", 1},
        {"zh_TW", "zh_cn", true, "zh_TW", 1},
        {"bogus", "", false, "", 1},
        {"bogus", "klingon", false, "", 2},
        {"none", "", false, "", 0},
        {"", "", false, "", 0},
        {"en_US", "", true, "en_US", 0},
    };
    for (const Case& c : cases) {
        const LocaleChoice choice = ChooseGameLocale(c.setting, c.document);
        const std::string name = std::string(c.setting) + " / " + c.document;
        EXPECT_EQ(choice.active, c.active) << name;
        // With no active choice the name compares as empty, so what the locale holds then is not
        // part of the contract.
        EXPECT_EQ(choice.active ? choice.locale.name : "", c.name) << name;
        EXPECT_EQ(choice.ignored.size(), c.ignored) << name;
    }
}

TEST(GameLocale, AChineseGameGetsTheChineseFontNames) {
    const LocaleChoice choice = ChooseGameLocale("zh_CN", "");
    const auto& names = choice.locale.fontNames;
    // Both the English and the Chinese name of a font must be listed, as a program may ask for
    // either.
    for (const char* name : {"SimSun", "NSimSun", "SimHei", "Microsoft YaHei", "宋体", "新宋体",
                             "黑体", "微软雅黑", "MS Shell Dlg", "MS Shell Dlg 2"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    EXPECT_EQ(choice.locale.fontLanguage, "zh-cn");
    // An English game needs no font of another script.
    EXPECT_TRUE(ChooseGameLocale("en_US", "").locale.fontNames.empty());
}

TEST(GameLocale, AnIgnoredValueIsNamedWithoutWhatATerminalWouldActOn) {
    // The value is 90 bytes, ten of them the title sequence with its two control bytes; the bound
    // of 200 covers the whole line, its wording included.
    const LocaleChoice choice =
        ChooseGameLocale("zh_CN", "\x1B]0;owned\x07" + std::string(80, 'x'));
    ASSERT_EQ(choice.ignored.size(), 1u);
    const std::string& line = choice.ignored[0];
    EXPECT_NE(line.find("运行语言"), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
    EXPECT_LT(line.size(), 200u) << line;
}

}  // namespace
}  // namespace corvane
