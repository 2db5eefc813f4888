/*
 * Checks the folder side of the window commands: remembering the download directory, choosing a
 * default one, titling the folder dialog, finding the program to launch and clearing work files on
 * close. The tests that need real files build them under a TempDir and convert its UTF-8 paths to
 * GBK before passing them on. Write permission depends on the user a process runs as, so the
 * default folder is computed in a forked child, which sends its answer back through a pipe.
 */
#include "core/shell/window_commands.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/platform/ini_file.h"
#include "core/platform/paths.h"
#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::TempDir;

TEST(LoadDownloadDirectory, RememberedDirectoryElseTheProgramsFolder) {
    TempDir dir;
    const Text workDir = Utf8ToGbk(dir.File("datatemp"));
    // Not even the datatemp directory exists yet, so the second argument comes back unchanged.
    EXPECT_EQ(LoadDownloadDirectory(workDir, "/opt/corvane/"), "/opt/corvane/");

    ASSERT_TRUE(CreateDirectoryPath(workDir));
    ASSERT_TRUE(SaveDownloadDirectory(workDir, "/data/游戏/"_gbk));
    EXPECT_EQ(DownloadSettingsPath(workDir), Utf8ToGbk(dir.File("datatemp/downloadconfig.ini")));
    EXPECT_EQ(ReadIniValue(DownloadSettingsPath(workDir), "配置"_gbk, "下载目录"_gbk),
              "/data/游戏/"_gbk);
    EXPECT_EQ(LoadDownloadDirectory(workDir, "/opt/corvane/"), "/data/游戏/"_gbk);

    // A settings file without the key gives an empty directory, not the fallback.
    std::filesystem::remove(dir.File("datatemp/downloadconfig.ini"));
    // The new file has the right section but a different key, so the lookup finds a file and no
    // value.
    ASSERT_TRUE(WriteIniValue(DownloadSettingsPath(workDir), "配置"_gbk, "other", "x"));
    EXPECT_EQ(LoadDownloadDirectory(workDir, "/opt/corvane/"), "");
}

// DefaultDownloadDirectory as an ordinary user sees it: computed in a child process that, when
// the tests run as the superuser (who may write to any folder), first becomes "nobody".
std::string DefaultAsOrdinaryUser(const Text& programDir, const Text& userDownloads) {
    int channel[2];
    if (pipe(channel) != 0) {
        return "(no pipe)";
    }
    // The pipe has to exist before the fork, so that both processes hold its ends.
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        constexpr uid_t kNobody = 65534;
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. Real, effective and saved ids are all set, so a permission check gives the same
        // answer whichever id it goes by.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
             setresuid(kNobody, kNobody, kNobody) != 0)) {
            // Leaves by _exit, so the child runs none of the exit handlers or destructors it
            // copied from the test process.
            _exit(2);
        }
        const Text result = DefaultDownloadDirectory(programDir, userDownloads);
        // A short or failed write becomes exit code 3, so a truncated path cannot pass for an
        // answer.
        const bool written =
            write(channel[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
        _exit(written ? 0 : 3);
    }
    // Must come before the read loop: while the parent itself holds a write end, read would never
    // report the end of the data and the loop would hang.
    close(channel[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    // A failed fork is tested first, because waitpid with -1 would wait for any child. In that
    // case the loop above has already ended, no writer being left. The text shows the raw wait
    // status, so on Linux exit code 2 appears as 512.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return "(the child failed with status " + std::to_string(status) + ")";
    }
    return result;
}

TEST(DefaultDownloadDirectory, TheProgramsFolderOnlyWhenTheUserCanWriteThere) {
    namespace fs = std::filesystem;
    TempDir dir;
    // An ordinary user must reach the folders below to be judged on their own permissions.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const Text open = Utf8ToGbk(dir.File("开放") + "/");
    const Text locked = Utf8ToGbk(dir.File("只读") + "/");
    ASSERT_TRUE(CreateDirectoryPath(open) && CreateDirectoryPath(locked));
    // Permissions are set explicitly after creation, since the mode of a new directory is cut down
    // by the umask.
    fs::permissions(FsPath(open), fs::perms::all);
    fs::permissions(FsPath(locked), fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const Text downloads = "/home/user/下载/"_gbk;

    const struct {
        const char* name;
        Text programDir, userDownloads, expected;
    } cases[] = {
        {"a folder anyone may write to", open, downloads, open},
        {"a read-only folder", locked, downloads, downloads},
        {"a folder that is not there", Utf8ToGbk(dir.File("缺少") + "/"), downloads, downloads},
        {"a file, not a folder", Utf8ToGbk(dir.Write("file", "x")), downloads, downloads},
        {"the program's folder unknown", "", downloads, downloads},
        {"no download folder to offer instead", locked, "", locked},
    };
    // The program's folder wins if it is a directory the user can write to. Otherwise the download
    // folder is taken, unless it is empty: then the program's folder stays, even a read-only one.
    for (const auto& c : cases) {
        EXPECT_EQ(DefaultAsOrdinaryUser(c.programDir, c.userDownloads), c.expected) << c.name;
    }

    // The program judges for the user it runs as: the superuser may write to the read-only
    // folder, and so keeps it.
    EXPECT_EQ(DefaultDownloadDirectory(locked, downloads), geteuid() == 0 ? locked : downloads);
}

TEST(FolderDialogTitle, NamesTheDirectoryChosen) {
    EXPECT_EQ(FolderDialogTitle(DirectoryChoice::Download), "选择下载目录"_gbk);
    EXPECT_EQ(FolderDialogTitle(DirectoryChoice::Install), "选择安装目录"_gbk);
    EXPECT_EQ(FolderDialogTitle(DirectoryChoice::None), "");
}

// A path may contain ".." as long as it stays under the install directory, and it is not
// shortened: "a/b" with "c/../game" gives "/games/a/b/c/../game". The work directory is the
// install directory plus the folder, without the subdirectories of the program name. An empty
// program name, an absolute part or a path that climbs out, as "a" with "../.." does, leaves both
// results empty.
TEST(ProgramToLaunch, InsideTheInstallDirectoryOnly) {
    struct Case {
        Text folder, program, expectedProgram, expectedWorkDir;
    } cases[] = {
        {"", "game", "/games/game", "/games/"},
        {"bin", "game", "/games/bin/game", "/games/bin/"},
        {"客户端"_gbk, "启动.sh"_gbk, "/games/客户端/启动.sh"_gbk, "/games/客户端/"_gbk},
        {"a/b", "c/../game", "/games/a/b/c/../game", "/games/a/b/"},
        {"", "", "", ""},
        {"bin", "", "", ""},
        {"..", "game", "", ""},
        {"", "../../usr/bin/id", "", ""},
        {"/usr/bin", "id", "", ""},
        {"", "/usr/bin/id", "", ""},
        {"a", "../..", "", ""},
    };
    for (const Case& c : cases) {
        RemoteConfig remote;
        remote.folderName = c.folder;
        remote.mainProgramName = c.program;
        // An install directory typed without its "/" leads to the same program.
        for (const Text installDir : {"/games/", "/games"}) {
            LaunchTarget target = ProgramToLaunch(installDir, remote);
            EXPECT_EQ(target.program, c.expectedProgram) << c.folder << " " << c.program;
            EXPECT_EQ(target.workDir, c.expectedWorkDir) << c.folder << " " << c.program;
        }
    }
}

// The finished flag removes the whole work directory, music file included, whatever the music flag
// says. The music flag alone removes just Bgm.mp3.
TEST(RemoveWorkFilesOnClose, MusicFileAndWorkDirectoryAsTheStateSays) {
    struct Case {
        bool music, finished, musicFileLeft, workDirLeft;
    } cases[] = {
        {false, false, true, true},
        {true, false, false, true},
        {false, true, false, false},
        {true, true, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh directory, because the call deletes files that the next case
        // expects to find.
        TempDir dir;
        const Text workDir = Utf8ToGbk(dir.File("datatemp"));
        dir.Write("datatemp/Bgm.mp3", "music");
        dir.Write("datatemp/downloadconfig.ini", "[x]\n");
        RemoveWorkFilesOnClose(workDir, c.music, c.finished);
        EXPECT_EQ(std::filesystem::exists(dir.File("datatemp/Bgm.mp3")), c.musicFileLeft);
        // The settings file stands for the rest of the work directory: it goes only when the
        // directory does.
        EXPECT_EQ(std::filesystem::exists(dir.File("datatemp/downloadconfig.ini")), c.workDirLeft);
        // Compares the path only, so it holds whether or not the file was deleted.
        EXPECT_EQ(MusicFilePath(workDir), Utf8ToGbk(dir.File("datatemp/Bgm.mp3")));
    }
}

}  // namespace
}  // namespace corvane
