#include "core/platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>

#include "core/platform/process.h"
#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using State = InstanceLock::State;

TEST(InstanceLock, OneHolderAtATime) {
    test::TempDir dir;
    // The data folder does not exist yet: it is made along with the file.
    const Text path = InstanceLockPath(Utf8ToGbk(dir.File("数据/home/")), "corvane");
    EXPECT_EQ(path, Utf8ToGbk(dir.File("数据/home/corvane.lock")));

    auto first = std::make_unique<InstanceLock>(path);
    EXPECT_EQ(first->state(), State::Held);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "数据/home/corvane.lock"));
    EXPECT_EQ(InstanceLock(path).state(), State::Busy);

    // A program the holder starts does not keep the lock once the holder lets go.
    const pid_t child = StartProcess({"/bin/sleep", "30"});
    ASSERT_GT(child, 0);
    first.reset();
    EXPECT_EQ(InstanceLock(path).state(), State::Held);
    ::kill(child, SIGTERM);
}

TEST(InstanceLock, AFolderThatCannotBeMadeLeavesNoLock) {
    test::TempDir dir;
    dir.Write("file", "not a folder");
    EXPECT_EQ(InstanceLock(Utf8ToGbk(dir.File("file/corvane.lock"))).state(), State::Unavailable);
}

TEST(FrontChannelPath, TheRuntimeFolderOrTheDataFolder) {
    const Text home = "/home/user/.local/share/";
    const Text named = FrontChannelPath(home, "corvane", "/run/user/1000");
    ASSERT_EQ(named.rfind("/run/user/1000/corvane-", 0), 0u) << named;
    EXPECT_EQ(named.size(), std::string("/run/user/1000/corvane-").size() + 16 + 7);
    EXPECT_EQ(named.substr(named.size() - 7), ".socket");
    EXPECT_EQ(FrontChannelPath(home, "corvane", "/run/user/1000/"), named);
    // Without a usable runtime folder, the data folder holds it, under the same name.
    const Text name = named.substr(std::string("/run/user/1000/").size());
    EXPECT_EQ(FrontChannelPath(home, "corvane", nullptr), home + name);
    EXPECT_EQ(FrontChannelPath(home, "corvane", "relative/dir"), home + name);
    // Every data folder has a channel of its own.
    EXPECT_NE(FrontChannelPath("/tmp/other/home/", "corvane", "/run/user/1000"), named);
}

}  // namespace
}  // namespace corvane
