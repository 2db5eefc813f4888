/*
 * Checks reading and writing single values in GBK ini files. Lookups ignore ASCII letter case,
 * strip blanks and enclosing quotes, and give the caller's fallback when the file, section or key
 * is missing. Writes replace or add one line, and the tests compare the whole file afterwards to
 * show that the rest stayed.
 */
#include "core/platform/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::TempDir;

using test::ReadFile;

TEST(ReadIniValue, FindsKeysAsTheDesktopReaderDoes) {
    TempDir dir;
    // The same key stands in [Other] first, so a search that ignored sections would return
    // "/wrong/".
    std::string path = dir.Write("a.ini",
                                 "; comment\r\n"
                                 "[Other]\r\n"
                                 "下载目录=/wrong/\r\n"_gbk +
                                     "[配置]\r\n"_gbk +
                                     "  KEY = \"quoted value\" \r\n"
                                     "empty=\r\n"
                                     "下载目录=/data/游戏/\r\n"_gbk);
    // A key that is present without a value gives "", not the fallback.
    struct Case {
        Text section, key, expected;
    } cases[] = {
        {"配置"_gbk, "下载目录"_gbk, "/data/游戏/"_gbk},
        {"配置"_gbk, "key", "quoted value"},
        {"配置"_gbk, "Key", "quoted value"},
        {"配置"_gbk, "empty", ""},
        {"配置"_gbk, "missing", "fallback"},
        {"other", "下载目录"_gbk, "/wrong/"},
        {"nosection", "key", "fallback"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadIniValue(path, c.section, c.key, "fallback"), c.expected)
            << GbkToUtf8(c.section) << "/" << GbkToUtf8(c.key);
    }
    EXPECT_EQ(ReadIniValue(dir.File("none.ini"), "配置"_gbk, "下载目录"_gbk, "fb"), "fb");
}

TEST(ReadIniValue, FoldsOnlyAsciiLettersNotGbkTrailBytes) {
    // "臺" is B5 70 and "蚉" is CE 50: their trail bytes are "p" and "P", which must not match.
    TempDir dir;
    std::string path = dir.Write("a.ini", "[s]\n" + Utf8ToGbk("臺") + "=1\n");
    EXPECT_EQ(ReadIniValue(path, "s", Utf8ToGbk("臺")), "1");
    EXPECT_EQ(ReadIniValue(path, "S", Utf8ToGbk("蚉"), "none"), "none");
}

TEST(WriteIniValue, CreatesReplacesAndKeepsTheRest) {
    TempDir dir;
    std::string path = dir.File("downloadconfig.ini");
    ASSERT_TRUE(WriteIniValue(path, "配置"_gbk, "下载目录"_gbk, "/a/"));
    EXPECT_EQ(ReadFile(path), "[配置]\n下载目录=/a/\n"_gbk);

    // An existing key is replaced in place, a new key joins the end of its section, and a new
    // section goes to the end of the file.
    ASSERT_TRUE(WriteIniValue(path, "配置"_gbk, "下载目录"_gbk, "/游戏/"_gbk));
    ASSERT_TRUE(WriteIniValue(path, "配置"_gbk, "other", "x"));
    ASSERT_TRUE(WriteIniValue(path, "second", "k", "v"));
    EXPECT_EQ(ReadFile(path), "[配置]\n下载目录=/游戏/\nother=x\n[second]\nk=v\n"_gbk);

    std::string kept = dir.Write("kept.ini", "# head\r\n[s]\r\na=1\r\n\r\n[t]\r\nb=2");
    // The new line goes before the blank line that closes the section, and ends in "\n" even
    // though the file uses "\r\n".
    ASSERT_TRUE(WriteIniValue(kept, "s", "c", "3"));
    // "B" matches "b", and the line takes the caller's spelling.
    ASSERT_TRUE(WriteIniValue(kept, "t", "B", "4"));
    EXPECT_EQ(ReadFile(kept), "# head\r\n[s]\r\na=1\r\nc=3\n\r\n[t]\r\nB=4\n");
}

TEST(WriteIniValue, RefusesWhatWouldChangeTheFileStructure) {
    TempDir dir;
    std::string path = dir.Write("a.ini", "[s]\nk=old\n");
    EXPECT_FALSE(WriteIniValue(path, "s", "k", "new\n[evil]\nx=1"));
    // This would write "k=2=v", which reads as a line for the key "k".
    EXPECT_FALSE(WriteIniValue(path, "s", "k=2", "v"));
    EXPECT_FALSE(WriteIniValue(path, "s\r", "k", "v"));
    // Missing parent folders are not created.
    EXPECT_FALSE(WriteIniValue(dir.File("missing/dir/a.ini"), "s", "k", "v"));
    EXPECT_EQ(ReadFile(path), "[s]\nk=old\n");
}

}  // namespace
}  // namespace corvane
