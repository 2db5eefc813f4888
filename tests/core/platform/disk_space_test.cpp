/*
 * Compares disk figures with statvfs for a temporary directory, and file sizes with files of known
 * length. Both functions take GBK paths. Where there is no answer the numbers are zero, and
 * QueryDiskSpace also returns false.
 */
#include "core/platform/disk_space.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::TempDir;

TEST(QueryDiskSpace, FileSystemOfTheDirectoryOrItsNearestAncestor) {
    TempDir dir;
    struct statvfs info {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &info), 0);
    // f_blocks counts units of f_frsize bytes, and the shift turns bytes into whole MiB: 262,144
    // blocks of 4,096 bytes give 1,024.
    const std::int64_t total = static_cast<std::int64_t>(info.f_blocks * info.f_frsize >> 20);
    const std::string base = dir.path().string();
    // Existing, existing with a trailing "/", and not yet created (two levels, GBK name).
    for (const std::string& path :
         {base, base + "/", base + "/" + "游戏"_gbk + "/sub/", base + "/a/../b"}) {
        std::int64_t used = -1, free = -1, all = -1;
        EXPECT_TRUE(QueryDiskSpace(path, used, free, all)) << path;
        EXPECT_EQ(all, total) << path;
        EXPECT_GE(free, 0) << path;
        EXPECT_LE(free, all) << path;
        EXPECT_LE(used, all) << path;
        // Free and used space together make up at most the whole size (reserved blocks aside).
        EXPECT_LE(free + used, all + 1) << path;
    }
}

TEST(QueryDiskSpace, RelativeOrEmptyPathFailsWithZeros) {
    // The share path has no leading "/", so it fails like the relative one. The outputs start at 7
    // to show that a failure overwrites them.
    for (const std::string path : {"", "relative/dir", "\\\\server\\share\\"}) {
        std::int64_t used = 7, free = 7, all = 7;
        EXPECT_FALSE(QueryDiskSpace(path, used, free, all)) << path;
        EXPECT_EQ(used, 0);
        EXPECT_EQ(free, 0);
        EXPECT_EQ(all, 0);
    }
}

TEST(CompressedFileSize, SizeOfAFileElseZero) {
    TempDir dir;
    const std::string file = dir.Write("pkg.7z", std::string(12345, 'x'));
    EXPECT_EQ(CompressedFileSize(file), 12345);
    // An empty file and a missing one both give 0, so the result alone cannot tell them apart.
    EXPECT_EQ(CompressedFileSize(dir.Write("empty", "")), 0);
    EXPECT_EQ(CompressedFileSize(dir.File("missing")), 0);
    EXPECT_EQ(CompressedFileSize(dir.path().string()), 0);
    EXPECT_EQ(CompressedFileSize(""), 0);
    const std::string chinese = dir.path().string() + "/" + "安装包.zip"_gbk;
    std::filesystem::resize_file(dir.Write("安装包.zip", ""), 5000000000);  // sparse, > 4 GiB
    // A size cut to 32 bits would come out as 705,032,704.
    EXPECT_EQ(CompressedFileSize(chinese), 5000000000);
}

}  // namespace
}  // namespace corvane
