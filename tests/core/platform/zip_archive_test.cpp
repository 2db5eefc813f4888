/*
 * Builds zip files with MakeZip, unpacks them with ExtractZip and inspects the resulting tree on
 * disk. The first test covers contents, permission bits and overwriting, the second covers entry
 * names and planted links that point out of the target, and the last covers input that is no
 * archive. Paths go to ExtractZip as GBK, while the checks use the UTF-8 paths of the file system.
 */
#include "core/platform/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::MakeZip;
using test::TempDir;

using test::ReadFile;

TEST(ExtractZip, WritesEveryEntryKeepingModesAndReplacingFiles) {
    TempDir dir;
    std::string zip = dir.File("Aria2.zip");
    // An entry is a name, its content and its mode. The two with mode 0 must still come out
    // readable, and aria2.session is checked below for having no execute bit.
    ASSERT_TRUE(MakeZip(zip, {{"engine", "#!/bin/sh\n", 0755},
                              {"aria2.conf", "dir=Download\n", 0644},
                              {"aria2.session", "", 0},
                              {"sub/dht.dat", std::string("\0\1\2", 3), 0}}));
    fs::path target = dir.path() / "work";
    fs::create_directory(target);
    // The old file is longer than the entry replacing it, so a write that did not truncate would
    // leave a tail of the old text behind.
    std::ofstream(target / "aria2.conf") << "an older, longer configuration\n";

    EXPECT_TRUE(ExtractZip(Utf8ToGbk(zip), Utf8ToGbk(target.string())));
    EXPECT_EQ(ReadFile(target / "aria2.conf"), "dir=Download\n");
    EXPECT_EQ(ReadFile(target / "aria2.session"), "");
    // The length is given because the data starts with a zero byte: without it the string would
    // end there and compare as empty.
    EXPECT_EQ(ReadFile(target / "sub" / "dht.dat"), std::string("\0\1\2", 3));
    struct stat info {};
    ASSERT_EQ(stat((target / "engine").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((target / "aria2.session").c_str(), &info), 0);
    // Only the execute bits are tested for this entry, as the file's other bits are not fixed by
    // its mode of 0.
    EXPECT_EQ(info.st_mode & 0111, 0u);

    // Extracting again over the same directory gives the same files.
    EXPECT_TRUE(ExtractZip(Utf8ToGbk(zip), Utf8ToGbk(target.string())));
    EXPECT_EQ(ReadFile(target / "aria2.conf"), "dir=Download\n");
}

// The result is false as soon as some entries are refused, yet extraction goes on: "good" comes
// last in the archive and must still be written.
TEST(ExtractZip, NothingLandsOutsideTheTarget) {
    TempDir dir;
    fs::path target = dir.path() / "work";
    fs::path outside = dir.path() / "outside";
    fs::create_directories(target);
    fs::create_directories(outside);
    // A link planted in the target must not be written through, nor a linked folder.
    fs::create_symlink(outside / "victim", target / "planted");
    // The folder link differs from the file link: here the entry's parent is the link, so
    // replacing the final name alone would not keep the write inside.
    fs::create_directory_symlink(outside, target / "linkdir");

    std::string zip = dir.File("evil.zip");
    // The third name enters a, climbs back to the target and then one level further, so it would
    // land beside work as escaped2. A check of the first component alone would miss it.
    ASSERT_TRUE(MakeZip(zip, {{"../escaped", "x", 0},
                              {"/tmp/corvane-absolute-entry", "x", 0},
                              {"a/../../escaped2", "x", 0},
                              {"planted", "through the link", 0},
                              {"linkdir/inside", "through the folder link", 0},
                              {"good", "kept", 0}}));
    EXPECT_FALSE(ExtractZip(Utf8ToGbk(zip), Utf8ToGbk(target.string())));
    EXPECT_EQ(ReadFile(target / "good"), "kept");
    EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
    EXPECT_FALSE(fs::exists(dir.path() / "escaped2"));
    EXPECT_FALSE(fs::exists("/tmp/corvane-absolute-entry"));
    // Covers both links at once, since neither victim nor inside may appear here.
    EXPECT_TRUE(fs::is_empty(outside));
    // The planted link was replaced by a plain file.
    EXPECT_FALSE(fs::is_symlink(target / "planted"));
    EXPECT_EQ(ReadFile(target / "planted"), "through the link");
}

// A missing file and a file without zip structure both give false.
TEST(ExtractZip, MissingOrBrokenArchives) {
    TempDir dir;
    EXPECT_FALSE(ExtractZip(Utf8ToGbk(dir.File("absent.zip")), Utf8ToGbk(dir.path().string())));
    std::string junk = dir.Write("junk.zip", "this is not a zip archive");
    EXPECT_FALSE(ExtractZip(Utf8ToGbk(junk), Utf8ToGbk(dir.path().string())));
}

}  // namespace
}  // namespace corvane
