// The unattended run on a real main window: what it does where the flows would hand something
// to the desktop or wait for a person.

#include "ui/unattended/unattended_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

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
    state.downloadDir = options.downloadDir;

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
    EXPECT_FALSE(downloadOptions.timings.pausable);
}

// The run waits for the window to settle only before a picture. Each case goes through every
// step (the download and the installation played by the test) to the launch button, which
// finds no program and fails the run.
struct SettleCase {
    const char* name;
    bool pictures;
    int settleMs;
    bool held;  // the run is still on the welcome page after several of its looks
};

void PrintTo(const SettleCase& c, std::ostream* out) {
    *out << c.name;
}

class UnattendedSettleTest : public test::WindowTest,
                             public testing::WithParamInterface<SettleCase> {
  protected:
    UnattendedSettleTest() {
        state.remote.mainProgramName = "missing.sh";
        options.downloadDir = Utf8ToGbk(work.File("下载")) + "/";
        options.installDir = Utf8ToGbk(work.File("安装")) + "/";
        if (GetParam().pictures) {
            options.screenshotDir = work.File("pictures");
        }
        UnattendedRun::Timing timing;
        timing.pollMs = 50;
        timing.settleMs = GetParam().settleMs;
        QElapsedTimer started;
        started.start();
        run = new UnattendedRun(window, options, started, timing,
                                [this](bool error, const std::string& line) {
                                    (error ? errors : lines).push_back(line);
                                });
    }

    bool Said(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

    test::TempDir work;
    std::vector<std::string> lines;
    std::vector<std::string> errors;
    UnattendedDialogs unattendedDialogs{
        [this](const std::string& line) { errors.push_back(line); }};
    MainWindow window{state, unattendedDialogs, music};
    UnattendedOptions options;
    UnattendedRun* run = nullptr;  // owned by the window
};

TEST_P(UnattendedSettleTest, SettlesOnlyBeforeAPicture) {
    using namespace std::chrono_literals;
    const SettleCase& c = GetParam();
    const std::filesystem::path pictures = work.path() / "pictures";
    window.窗口EX1->SetTransitionDuration(0);
    window.show();
    run->Start();

    if (c.held) {
        // The picture waits for the window to paint; ten looks later it still does.
        test::Pump(500ms);
        EXPECT_EQ(window.WizardPage(), 1);
        EXPECT_FALSE(std::filesystem::exists(pictures / "1-welcome.png"));
        EXPECT_TRUE(lines.empty());
        return;
    }
    // A settling time of minutes would hold each of these waits past its limit.
    ASSERT_TRUE(test::WaitUntil([&] { return Said("downloading into"); }));
    window.SetWizardPage(3);
    ASSERT_TRUE(test::WaitUntil([&] { return window.第三步->是否自动安装->isChecked(); }));
    run->BeforeInstall();
    run->InstallingShown();
    window.SetWizardPage(4);
    ASSERT_TRUE(test::WaitUntil([&] { return run->Ended(); }));

    EXPECT_EQ(run->ExitStatus(), 1);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("could not be started"), std::string::npos) << errors.back();
    if (!c.pictures) {
        EXPECT_FALSE(std::filesystem::exists(pictures));
        return;
    }
    for (const char* picture : {"1-welcome.png", "2-directories.png", "3-downloading.png",
                                "4-installing.png", "5-finished.png", "failed.png"}) {
        EXPECT_TRUE(std::filesystem::exists(pictures / picture)) << picture;
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, UnattendedSettleTest,
                         testing::Values(SettleCase{"NoPicturesNoWait", false, 600000, false},
                                         SettleCase{"PicturesWaitForTheWindow", true, 600000, true},
                                         SettleCase{"PicturesAllTaken", true, 300, false}),
                         [](const testing::TestParamInfo<SettleCase>& param) {
                             return param.param.name;
                         });

}  // namespace
}  // namespace corvane
