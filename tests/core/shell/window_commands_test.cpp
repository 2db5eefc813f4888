#include "core/shell/window_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    EXPECT_EQ(LoadDownloadDirectory(workDir, "/opt/corvane/"), "/opt/corvane/");

    ASSERT_TRUE(CreateDirectoryPath(workDir));
    ASSERT_TRUE(SaveDownloadDirectory(workDir, "/data/游戏/"_gbk));
    EXPECT_EQ(DownloadSettingsPath(workDir), Utf8ToGbk(dir.File("datatemp/downloadconfig.ini")));
    EXPECT_EQ(ReadIniValue(DownloadSettingsPath(workDir), "配置"_gbk, "下载目录"_gbk),
              "/data/游戏/"_gbk);
    EXPECT_EQ(LoadDownloadDirectory(workDir, "/opt/corvane/"), "/data/游戏/"_gbk);

    // A settings file without the key gives an empty directory, not the fallback.
    std::filesystem::remove(dir.File("datatemp/downloadconfig.ini"));
    ASSERT_TRUE(WriteIniValue(DownloadSettingsPath(workDir), "配置"_gbk, "other", "x"));
    EXPECT_EQ(LoadDownloadDirectory(workDir, "/opt/corvane/"), "");
}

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

TEST(ChoiceOfStartButton, TextsChooseTheDirectory) {
    EXPECT_EQ(ChoiceOfStartButton("开始下载"_gbk), DirectoryChoice::Download);
    EXPECT_EQ(ChoiceOfStartButton("开始安装"_gbk), DirectoryChoice::Install);
    EXPECT_EQ(ChoiceOfStartButton("开始下载 "_gbk), DirectoryChoice::None);
    EXPECT_EQ(FolderDialogTitle(DirectoryChoice::Download), "选择下载目录"_gbk);
    EXPECT_EQ(FolderDialogTitle(DirectoryChoice::Install), "选择安装目录"_gbk);
    EXPECT_EQ(FolderDialogTitle(DirectoryChoice::None), "");
}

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
        LaunchTarget target = ProgramToLaunch("/games/", remote);
        EXPECT_EQ(target.program, c.expectedProgram) << c.folder << " " << c.program;
        EXPECT_EQ(target.workDir, c.expectedWorkDir) << c.folder << " " << c.program;
    }
}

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
        TempDir dir;
        const Text workDir = Utf8ToGbk(dir.File("datatemp"));
        dir.Write("datatemp/Bgm.mp3", "music");
        dir.Write("datatemp/downloadconfig.ini", "[x]\n");
        RemoveWorkFilesOnClose(workDir, c.music, c.finished);
        EXPECT_EQ(std::filesystem::exists(dir.File("datatemp/Bgm.mp3")), c.musicFileLeft);
        EXPECT_EQ(std::filesystem::exists(dir.File("datatemp/downloadconfig.ini")), c.workDirLeft);
        EXPECT_EQ(MusicFilePath(workDir), Utf8ToGbk(dir.File("datatemp/Bgm.mp3")));
    }
}

}  // namespace
}  // namespace corvane
