// A game's prefix: its place, which an update or repair keeps; the marker that tells a prefix
// made whole from one a kill left half made; the registry text for the font names.

#include "core/game/wine_prefix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

TEST(WinePrefix, OneFolderPerInstallation) {
    const std::string key = GamePrefixKey("/home/p/Games/Brightmoor/");
    EXPECT_TRUE(std::regex_match(key, std::regex("Brightmoor-[0-9a-f]{16}"))) << key;
    // The same folder however it is written; another folder of the same name is another game.
    EXPECT_EQ(GamePrefixKey("/home/p/Games/Brightmoor"), key);
    EXPECT_EQ(GamePrefixKey("/home/p/Games/Brightmoor//"), key);
    EXPECT_NE(GamePrefixKey("/home/q/Games/Brightmoor/"), key);
    // Names that are no safe folder name of their own.
    for (const char* folder : {"/home/p/游戏/", "/", "/home/p/..", "/home/p/-rf", "/home/p/a b/"}) {
        const std::string other = GamePrefixKey(folder);
        EXPECT_TRUE(std::regex_match(other, std::regex("[A-Za-z0-9_][A-Za-z0-9._-]*")))
            << folder << " -> " << other;
        EXPECT_NE(other, key);
    }
    EXPECT_TRUE(std::regex_match(GamePrefixKey("/home/p/游戏"), std::regex("game-[0-9a-f]{16}")));
    EXPECT_EQ(GamePrefixPath("/home/p/.local/share/corvane/", "/g/Brightmoor"),
              "/home/p/.local/share/corvane/prefixes/" + GamePrefixKey("/g/Brightmoor") + "/");
}

TEST(WinePrefix, TellsAbsentHalfMadeAndReady) {
    test::TempDir dir;
    const std::string prefix = dir.File("pfx") + "/";
    EXPECT_EQ(InspectPrefix(prefix).state, PrefixState::Absent);
    std::filesystem::create_directories(prefix + "drive_c");
    EXPECT_EQ(InspectPrefix(prefix).state, PrefixState::HalfMade);

    ASSERT_TRUE(WritePrefixMarker(prefix, {"zh_CN", "Noto Sans CJK SC"}));
    PrefixInspection ready = InspectPrefix(prefix);
    EXPECT_EQ(ready.state, PrefixState::Ready);
    EXPECT_EQ(ready.marker.locale, "zh_CN");
    EXPECT_EQ(ready.marker.font, "Noto Sans CJK SC");
    // Written whole: nothing but the prefix's folder and its marker is left.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(prefix)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"corvane-prefix.ini", "drive_c"}));

    // A marker cut short, or something else under its name, is no marker.
    const std::string marker = prefix + "corvane-prefix.ini";
    dir.Write("pfx/corvane-prefix.ini", "locale=zh_CN\nfont=Noto");
    EXPECT_EQ(InspectPrefix(prefix).state, PrefixState::HalfMade);
    dir.Write("pfx/corvane-prefix.ini", std::string(8192, 'x') + "\ncomplete=1\n");
    EXPECT_EQ(InspectPrefix(prefix).state, PrefixState::HalfMade);
    std::filesystem::remove(marker);
    ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
    EXPECT_EQ(InspectPrefix(prefix).state, PrefixState::HalfMade);
    // A file where the folder should be.
    dir.Write("file-prefix", "");
    EXPECT_EQ(InspectPrefix(dir.File("file-prefix") + "/").state, PrefixState::HalfMade);
}

TEST(WinePrefix, TheRegistryTextMapsEveryNameToTheFamily) {
    const std::string reg =
        FontReplacementRegistry("Noto Sans CJK SC", {"SimSun", "宋体", "Odd \"quoted\\ name"});
    ASSERT_GE(reg.size(), 2u);
    EXPECT_EQ(reg.substr(0, 2), "\xFF\xFE");
    const std::string text = Utf16ToMultiByte(reg.substr(2), kCodePageUtf8);
    EXPECT_EQ(text.find("Windows Registry Editor Version 5.00\r\n"), 0u) << text;
    const auto replacements = text.find("[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]");
    const auto substitutes = text.find("FontSubstitutes]");
    ASSERT_NE(replacements, std::string::npos) << text;
    ASSERT_NE(substitutes, std::string::npos) << text;
    for (const char* line :
         {"\"SimSun\"=\"Noto Sans CJK SC\"\r\n", "\"宋体\"=\"Noto Sans CJK SC\"\r\n",
          "\"Odd \\\"quoted\\\\ name\"=\"Noto Sans CJK SC\"\r\n"}) {
        const auto at = text.find(line);
        EXPECT_TRUE(at > replacements && at < substitutes) << line << "\n" << text;
    }
    EXPECT_GT(text.find("\"MS Shell Dlg 2\"=\"Noto Sans CJK SC\"\r\n"), substitutes) << text;
}

}  // namespace
}  // namespace corvane
