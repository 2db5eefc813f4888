/*
 * Checks how a home folder and an application id turn into a data folder, a working directory, a
 * lock file and a channel path, and when the old shared "datatemp" becomes the stock build's
 * working directory. A marker file inside a working directory names its owner. The adoption tests
 * vary that marker, the new folder and a held lock, then compare both the returned value and what
 * is left on disk. Paths reach the code under test as GBK text.
 */
#include "core/platform/data_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/platform/instance_lock.h"
#include "core/platform/paths.h"
#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(DataFolder, EachCopyHasItsOwnFolderLockAndChannel) {
    const Text home = "/home/用户/.local/share/"_gbk;
    const Text stock = DataFolderPath(home, "corvane");
    const Text branded = DataFolderPath(home, "corvane-brightmoor");
    EXPECT_EQ(stock, home + "corvane/");
    EXPECT_EQ(WorkDirPath(stock), home + "corvane/datatemp");
    EXPECT_EQ(WorkDirPath(branded), home + "corvane-brightmoor/datatemp");
    // The working directory is removed on a finished close: the lock stays outside it.
    EXPECT_EQ(InstanceLockPath(branded, "corvane-brightmoor"),
              home + "corvane-brightmoor/corvane-brightmoor.lock");
    const Text stockChannel = FrontChannelPath(stock, "corvane", "/run/user/1000");
    const Text brandedChannel = FrontChannelPath(branded, "corvane-brightmoor", "/run/user/1000");
    EXPECT_EQ(stockChannel.rfind("/run/user/1000/corvane-", 0), 0u) << stockChannel;
    EXPECT_EQ(brandedChannel.rfind("/run/user/1000/corvane-brightmoor-", 0), 0u) << brandedChannel;
    // The prefix "corvane-" also begins the branded channel's name, so the two prefix checks alone
    // would not prove the channels distinct.
    EXPECT_NE(stockChannel, brandedChannel);
}

TEST(DataFolder, TheMarkerNamesTheCopy) {
    TempDir dir;
    const Text workDir = Utf8ToGbk(dir.File("数据/corvane-x/datatemp"));
    // Nothing exists at this path yet: the owner reads as empty, and MarkWorkDir has to make the
    // missing parent folders itself.
    EXPECT_EQ(WorkDirOwner(workDir), "");
    ASSERT_TRUE(MarkWorkDir(workDir, "corvane-x"));
    EXPECT_EQ(WorkDirOwner(workDir), "corvane-x");
    // Written again over an old one, never appended.
    ASSERT_TRUE(MarkWorkDir(workDir, "corvane-y"));
    EXPECT_EQ(WorkDirOwner(workDir), "corvane-y");
    // Where the folder cannot be made there is no marker either.
    dir.Write("file", "x");
    EXPECT_FALSE(MarkWorkDir(Utf8ToGbk(dir.File("file/datatemp")), "corvane"));
}

// A data folder of the old layout: the shared "datatemp" with a remembered download directory
// in it, and what each case adds.
struct OldLayoutCase {
    const char* name;
    std::string applicationId;
    // Runs after the old folder and its configuration file exist, and before the adoption.
    std::function<void(const TempDir&)> arrange;
    // Also decides whether the loop holds the lock and which state it expects on disk.
    OldWorkDir expected;
};

TEST(AdoptOldWorkDir, OnlyTheStockBuildsOwnFolderMoves) {
    // The returned step outlives this call, so it captures `owner` by value.
    const auto marker = [](std::string owner) {
        return [owner](const TempDir& dir) { dir.Write("home/datatemp/.corvane-copy", owner); };
    };
    // A marker counts as ours when it is a small regular file holding exactly the id and a line
    // end. The oversized one has the right first line but 4,104 bytes, and is refused. A branded
    // id gets Absent although the old folder is there.
    const OldLayoutCase cases[] = {
        {"ours", "corvane", marker("corvane\n"), OldWorkDir::Moved},
        {"ours, written on another system", "corvane", marker("corvane\r\n"), OldWorkDir::Moved},
        {"no marker", "corvane", [](const TempDir&) {}, OldWorkDir::NotOurs},
        {"another copy's", "corvane", marker("corvane-brightmoor\n"), OldWorkDir::NotOurs},
        {"a marker that only starts like ours", "corvane", marker("corvane2\n"),
         OldWorkDir::NotOurs},
        {"an oversized marker", "corvane", marker("corvane\n" + std::string(4096, '\n')),
         OldWorkDir::NotOurs},
        {"a marker that is a folder", "corvane",
         [](const TempDir& dir) {
             // Linux lets a directory be opened for reading, so a successful open does not yet
             // prove that there is a marker.
             fs::create_directories(dir.path() / "home/datatemp/.corvane-copy");
         },
         OldWorkDir::NotOurs},
        {"a marker that is a link to ours", "corvane",
         [](const TempDir& dir) {
             // The target holds the right text, so only a check that does not follow links can
             // tell this case apart.
             fs::create_symlink(dir.Write("elsewhere", "corvane\n"),
                                dir.path() / "home/datatemp/.corvane-copy");
         },
         OldWorkDir::NotOurs},
        {"a branded build never adopts it", "corvane-brightmoor", marker("corvane\n"),
         OldWorkDir::Absent},
        {"the new folder exists already", "corvane",
         [&marker](const TempDir& dir) {
             // With a valid marker in place, the existing new folder is the one reason left not to
             // move.
             marker("corvane\n")(dir);
             dir.Write("home/corvane/datatemp/downloadconfig.ini", "new");
         },
         OldWorkDir::Kept},
        {"a program of the old layout runs", "corvane",
         [&marker](const TempDir& dir) {
             // This lock file lies directly in the home folder, not inside the copy's data folder
             // where InstanceLockPath puts it.
             marker("corvane\n")(dir);
             dir.Write("home/corvane.lock", "");
         },
         OldWorkDir::InUse},
    };
    for (const OldLayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write("home/datatemp/downloadconfig.ini", "old");
        c.arrange(dir);
        // The "runs" case: a lock held by another open file, as another process holds it.
        int held = -1;
        if (c.expected == OldWorkDir::InUse) {
            // An flock belongs to the open file description, so it conflicts with a second open in
            // this same process. A POSIX record lock would not, and the case could not be staged
            // without a child process.
            held = ::open(dir.File("home/corvane.lock").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        const Text home = Utf8ToGbk(dir.File("home/"));
        // In the Moved cases even the parent, home/corvane, is missing, so the adoption has to
        // create it before anything can move there.
        const Text workDir = WorkDirPath(DataFolderPath(home, c.applicationId));
        EXPECT_EQ(AdoptOldWorkDir(home, c.applicationId, workDir), c.expected);
        // The lock must last until the adoption has returned; closing its descriptor releases it.
        if (held >= 0) {
            ::close(held);
        }

        const fs::path old = dir.path() / "home/datatemp";
        if (c.expected == OldWorkDir::Moved) {
            EXPECT_FALSE(fs::exists(old));
            EXPECT_EQ(test::ReadFile(FsPath(workDir) / "downloadconfig.ini"), "old");
        } else {
            // Left exactly as it was, and nothing taken into the new place.
            EXPECT_EQ(test::ReadFile(old / "downloadconfig.ini"), "old");
            // Kept is the one outcome where the new folder existed beforehand; its file must still
            // read "new", not the old folder's "old".
            if (c.expected != OldWorkDir::Kept) {
                EXPECT_FALSE(fs::exists(FsPath(workDir)));
            } else {
                EXPECT_EQ(test::ReadFile(FsPath(workDir) / "downloadconfig.ini"), "new");
            }
        }
    }
}

// The marker behind the link is valid, so the refusal has to come from the folder itself being a
// link.
TEST(AdoptOldWorkDir, ALinkNamedLikeTheOldFolderIsLeftAlone) {
    TempDir dir;
    dir.Write("elsewhere/downloadconfig.ini", "someone's");
    dir.Write("elsewhere/.corvane-copy", "corvane\n");
    // The link needs an existing parent, and the writes above only made "elsewhere".
    fs::create_directories(dir.path() / "home");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "home/datatemp");
    const Text home = Utf8ToGbk(dir.File("home/"));
    const Text workDir = WorkDirPath(DataFolderPath(home, "corvane"));
    EXPECT_EQ(AdoptOldWorkDir(home, "corvane", workDir), OldWorkDir::NotOurs);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "home/datatemp"));
    EXPECT_EQ(test::ReadFile(dir.path() / "elsewhere/downloadconfig.ini"), "someone's");
    EXPECT_FALSE(fs::exists(FsPath(workDir)));
}

TEST(AdoptOldWorkDir, NothingThereIsAbsent) {
    TempDir dir;
    // Not even the home folder exists here, and that still counts as Absent.
    const Text home = Utf8ToGbk(dir.File("home/"));
    EXPECT_EQ(AdoptOldWorkDir(home, "corvane", WorkDirPath(DataFolderPath(home, "corvane"))),
              OldWorkDir::Absent);
}

}  // namespace
}  // namespace corvane
