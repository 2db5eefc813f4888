// The unattended run on a real main window: what it does where the flows would hand something
// to the desktop or wait for a person.

#include "ui/unattended/unattended_run.h"

#include <gtest/gtest.h>

#include "core/shell/unattended_dialogs.h"
#include "core/text/encoding.h"
#include "tests/ui/ui_test_support.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

class UnattendedRunTest : public test::WindowTest {
  protected:
    UnattendedRunTest() {
        options.downloadDir = "/srv/下载/"_gbk;
        options.installDir = "/srv/游戏/"_gbk;
        started.start();
        run = new UnattendedRun(window, options, started, UnattendedRun::Timing(),
                                [this](bool error, const std::string& line) {
                                    (error ? errors : lines).push_back(line);
                                });
        run->ConfigureFlows(downloadOptions, installEnvironment);
    }

    std::vector<std::string> lines;
    std::vector<std::string> errors;
    UnattendedDialogs unattendedDialogs{
        [this](const std::string& line) { errors.push_back(line); }};
    MainWindow window{state, unattendedDialogs, music};
    UnattendedOptions options;
    QElapsedTimer started;
    UnattendedRun* run = nullptr;  // owned by the window
    DownloadFlowOptions downloadOptions;
    InstallFlow::Environment installEnvironment;
};

// A RAR package would go to the desktop's archiver and the program would end: nothing is
// opened, the message goes to standard error, and the run ends as failed.
TEST_F(UnattendedRunTest, ARarPackageIsNotHandedToTheDesktop) {
    InstallFlow install(window, installEnvironment);
    state.packageFileName = "game.rar";
    window.第二步->下载目录->setText(ToQt(options.downloadDir));

    install.InstallPackage();

    EXPECT_TRUE(run->Ended());
    EXPECT_EQ(run->ExitStatus(), 1);
    const std::vector<std::string> expected = {
        "corvane: not opened in the unattended mode: /srv/下载/game.rar",
        "corvane: message \"" + GbkToUtf8(InstallFlowText(InstallText::HandedToUserTitle)) +
            "\": rar安装失败了请手动解压吧！",
        "corvane: unattended install failed: the package is left to the desktop's archiver, "
        "which needs a person"};
    EXPECT_EQ(errors, expected);
}

// A web page the download flow would open for a person is only named.
TEST_F(UnattendedRunTest, AddressesAreNamedNotOpened) {
    downloadOptions.openAddress("https://publisher.example/官网"_gbk);
    const std::vector<std::string> expected = {
        "corvane: not opened in the unattended mode: https://publisher.example/官网"};
    EXPECT_EQ(errors, expected);
    EXPECT_FALSE(run->Ended());
}

// Nobody is there to resume a paused download: the run's download flow is one that offers no
// pause button and takes no pause (download_pause_test shows what such a flow does).
TEST_F(UnattendedRunTest, TheDownloadIsNeverPaused) {
    EXPECT_FALSE(downloadOptions.pausable);
}

}  // namespace
}  // namespace corvane
