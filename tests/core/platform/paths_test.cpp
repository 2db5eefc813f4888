/*
 * Checks how the data and work folders are derived from two environment-style values, and how
 * folders and files are then created and looked up. DataHomeFrom picks the base folder,
 * WorkDirPath adds the work folder's name to it and WorkDirFile adds a file name to that. Paths
 * travel through these functions as GBK text while the disk holds UTF-8 names, so the tests
 * convert with Utf8ToGbk before a call and check the disk with std::filesystem.
 */
#include "core/platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::TempDir;

// The first argument of DataHomeFrom is the XDG value and the second is HOME. An absolute first
// one wins, and HOME is consulted only after it is null or relative.
TEST(WorkDirPath, UnderXdgDataHomeElseLocalShare) {
    TempDir dir;
    std::string base = dir.path().string();
    const Text dataHome = DataHomeFrom(base.c_str(), "/home/nobody");
    EXPECT_EQ(dataHome, base + "/");
    EXPECT_EQ(WorkDirPath(dataHome), base + "/datatemp");
    EXPECT_EQ(WorkDirFile(WorkDirPath(dataHome), "aria2.conf"), base + "/datatemp/aria2.conf");
    // A base that already ends in a slash must not give a double one in the result.
    EXPECT_EQ(WorkDirPath(DataHomeFrom((base + "/").c_str(), nullptr)), base + "/datatemp");
    // A relative XDG_DATA_HOME is ignored, as the base directory rules say.
    EXPECT_EQ(WorkDirFile(WorkDirPath(DataHomeFrom("relative/dir", base.c_str())), "x"),
              base + "/.local/share/datatemp/x");
    EXPECT_EQ(WorkDirPath(DataHomeFrom(nullptr, base.c_str())), base + "/.local/share/datatemp");
    // Without a usable HOME the account's home directory stands in; it is always absolute.
    EXPECT_EQ(DataHomeFrom(nullptr, "relative").front(), '/');
}

// The environment gives UTF-8 bytes, but the returned path is GBK, so the expected value is the
// converted base plus an ASCII tail.
TEST(WorkDirPath, ChineseHomeComesBackAsGbk) {
    TempDir dir;
    std::string utf8 = dir.path().string() + "/\xE4\xB8\xAD\xE6\x96\x87";  // .../中文
    EXPECT_EQ(WorkDirPath(DataHomeFrom(utf8.c_str(), nullptr)), Utf8ToGbk(utf8) + "/datatemp");
}

TEST(CreateDirectoryPath, CreatesEveryLevelAndReportsTheResult) {
    TempDir dir;
    Text base = Utf8ToGbk(dir.path().string());
    Text nested = base + "/a/" + "中文"_gbk + "/c";
    // Three levels are missing at this point: a, the Chinese one and c. One call has to make them
    // all.
    EXPECT_FALSE(DirectoryExists(nested));
    EXPECT_TRUE(CreateDirectoryPath(nested));
    EXPECT_TRUE(DirectoryExists(nested));
    // The kernel sees UTF-8.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "\xE4\xB8\xAD\xE6\x96\x87" / "c"));
    // Again: it exists already, which is no failure.
    EXPECT_TRUE(CreateDirectoryPath(nested));
    EXPECT_TRUE(CreateDirectoryPath(base + "/trailing/"));
    EXPECT_TRUE(DirectoryExists(base + "/trailing"));
}

TEST(CreateDirectoryPath, FailuresAndShortPaths) {
    TempDir dir;
    std::string file = dir.Write("plain", "x");
    // A regular file stands where a parent folder is needed, so no level can be made beneath it.
    EXPECT_FALSE(CreateDirectoryPath(Utf8ToGbk(file) + "/below"));
    EXPECT_FALSE(DirectoryExists(Utf8ToGbk(file)));
    EXPECT_FALSE(DirectoryExists(""));
    EXPECT_FALSE(CreateDirectoryPath("ab"));  // left alone, and not a directory here
    EXPECT_TRUE(CreateDirectoryPath("/"));    // short, left alone, but a directory
}

// The empty path stays empty: adding a slash would turn it into the root folder. The GBK case
// checks that a multi-byte name comes through unharmed.
TEST(WithTrailingSeparator, OneSlashNeverTwo) {
    const std::pair<Text, Text> cases[] = {
        {"", ""},
        {"/", "/"},
        {"/data", "/data/"},
        {"/data/", "/data/"},
        {"/数据"_gbk, "/数据/"_gbk},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(WithTrailingSeparator(in), out) << in;
    }
}

// A folder, a missing name and an empty path all count as no file.
TEST(FileExists, OnlyRegularFiles) {
    TempDir dir;
    EXPECT_TRUE(FileExists(Utf8ToGbk(dir.Write("文件", "x"))));
    EXPECT_FALSE(FileExists(dir.path().string()));
    EXPECT_FALSE(FileExists(dir.File("none")));
    EXPECT_FALSE(FileExists(""));
}

}  // namespace
}  // namespace corvane
