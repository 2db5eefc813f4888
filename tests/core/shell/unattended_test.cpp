#include <gtest/gtest.h>

#include <filesystem>

#include "core/shell/unattended_dialogs.h"
#include "core/shell/unattended_options.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

TEST(UnattendedOptions, DirectoriesBecomeAbsoluteGbkBoxTexts) {
    const std::string here = std::filesystem::current_path().string();
    std::string error;
    auto options =
        ParseUnattendedArguments({"--install-dir", "游戏/../安装", "--download-dir", "/srv/下载/",
                                  "--screenshots", "pics", "--time-limit", "90"},
                                 &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->downloadDir, "/srv/下载/"_gbk);
    EXPECT_EQ(GbkToUtf8(options->installDir), here + "/安装/");
    EXPECT_EQ(options->screenshotDir, here + "/pics");
    EXPECT_EQ(options->timeLimitSeconds, 90);

    options = ParseUnattendedArguments({"--download-dir", "/d", "--install-dir", "/i"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->screenshotDir, "");
    EXPECT_EQ(options->timeLimitSeconds, 3600);
}

TEST(UnattendedDialogs, MessagesArePrintedAndQuestionsAnsweredNo) {
    std::vector<std::string> lines;
    UnattendedDialogs dialogs([&lines](const std::string& line) { lines.push_back(line); });
    dialogs.Inform("第一行\r\n第二行"_gbk, "提示"_gbk);
    EXPECT_FALSE(dialogs.AskYesNo("安装已完成是否删除安装包？"_gbk, "提示"_gbk));
    EXPECT_EQ(dialogs.ChooseFolder("请选择下载目录"_gbk), "");
    const std::vector<std::string> expected = {
        "corvane: message \"提示\": 第一行  第二行",
        "corvane: question \"提示\": 安装已完成是否删除安装包？ -- answered no",
        "corvane: folder choice \"请选择下载目录\" -- cancelled"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace corvane
