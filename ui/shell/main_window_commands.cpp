// The main window's user commands. Each reads its controls, asks core, and writes back what
// core computed.

#include <QStandardPaths>
#include <cstdio>

#include "core/platform/desktop_launch.h"
#include "core/platform/paths.h"
#include "core/platform/program_location.h"
#include "core/shell/download/job_log.h"
#include "core/shell/game_launch.h"
#include "core/shell/window_commands.h"
#include "core/text/encoding.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_text.h"

namespace corvane {

void MainWindow::OnMinimise() {
    showMinimized();
}

// Once set, closing_ is never cleared, so a second request during the fade neither starts another
// fade nor runs FinishClose twice. The window itself closes only in that callback.
void MainWindow::OnClose() {
    if (closing_) {
        return;
    }
    closing_ = true;
    窗口EX1->RunTransition(SkinPanel::Transition::FadeOut, [this] { FinishClose(); });
}

// Runs when the fade out has ended, or at the next turn of the event loop where the window does
// not fade. The timer is stopped and the clean-up done before close(), while the controls read
// here are still in use.
void MainWindow::FinishClose() {
    时钟1->SetPeriod(0);
    // The music check box is hidden exactly when no music was configured.
    bool musicConfigured = !选择框EX4->isHidden();
    if (musicConfigured) {
        music_.Stop();
    }
    RemoveWorkFilesOnClose(state_.workDir, musicConfigured, WizardPage() == 4);
    close();
}

void MainWindow::OnMusicToggled(bool checked) {
    if (checked) {
        music_.Resume();
    } else {
        music_.Pause();
    }
}

// The desktop's download folder arrives as a QString, so it is turned into GBK and given its
// trailing separator before core weighs it against the program's directory. Core's answer goes
// back into the box as a QString.
void MainWindow::OnLoadDownloadDirectory() {
    SetWizardPage(2);
    const Text userDownloads = WithTrailingSeparator(
        FromQt(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)));
    第二步->下载目录->setText(ToQt(LoadDownloadDirectory(
        state_.workDir, DefaultDownloadDirectory(ProgramDirectory(), userDownloads))));
}

void MainWindow::OnShowNotice() {
    窗口EX2->ShowMessage(ToQt(state_.remote.noticeText));
}

void MainWindow::OnShowNoticeWithReadButton() {
    窗口EX2->ShowMessage(ToQt(state_.remote.noticeText));
    窗口EX2->按钮EX1->show();
    窗口EX2->安装错误按钮->hide();
}

void MainWindow::OnPanelRead() {
    窗口EX2->hide();
}

void MainWindow::OnChooseInstallLocation() {
    窗口EX2->hide();
    窗口EX2->安装错误按钮->hide();
    SetWizardPage(2);
    第二步->标签EX3->setText(QStringLiteral("安装位置："));
    第二步->按钮EX2->setText(QStringLiteral("开始安装"));
    // OnBrowse picks its box by this value, so it has to change together with the box that is
    // shown; otherwise the chosen folder would land in the hidden one.
    directoryChoice_ = DirectoryChoice::Install;
    第二步->安装目录->show();
    第二步->下载目录->hide();
}

void MainWindow::OnBack() {
    SetWizardPage(1);
}

void MainWindow::OnBrowse() {
    const DirectoryChoice choice = directoryChoice_;
    QLineEdit* box = choice == DirectoryChoice::Install ? 第二步->安装目录 : 第二步->下载目录;
    if (choice != DirectoryChoice::None) {
        // A cancelled dialog gives an empty text, which replaces what the box held and leads to
        // the message below.
        box->setText(ToQt(dialogs_.ChooseFolder(FolderDialogTitle(choice))));
        第二步->按钮EX2->show();
    }
    // Both boxes are normalised, even when nothing was chosen, since the user may have typed a
    // path without its separator. The emptiness test that follows counts on an empty text staying
    // empty here.
    for (QLineEdit* edit : {第二步->下载目录, 第二步->安装目录}) {
        edit->setText(ToQt(WithTrailingSeparator(FromQt(edit->text()))));
    }
    if (choice != DirectoryChoice::None && box->text().isEmpty()) {
        窗口EX2->ShowMessage(QStringLiteral("目录无效"));
        第二步->按钮EX2->hide();
    }
}

Text MainWindow::DownloadDirectoryInput() const {
    return FromQt(第二步->下载目录->text());
}

// The fallback is written into the box, not just returned, so the user sees the directory in use
// and later reads agree with it.
Text MainWindow::InstallDirectoryInput() {
    if (第二步->安装目录->text().isEmpty()) {
        第二步->安装目录->setText(第二步->下载目录->text());
    }
    return FromQt(第二步->安装目录->text());
}

void MainWindow::OnStartButton() {
    if (startDownload_) {
        startDownload_();
    }
}

void MainWindow::OnLaunch() {
    if (gameLauncher_->Running()) {
        return;
    }
    // The last start's result is wiped first, so that ProgramStarted and LaunchFailure do not
    // report it while the new start runs.
    programStarted_ = false;
    launchFailure_.clear();
    // Stays disabled until OnLaunchDone enables it again, on success and failure alike.
    第四步->按钮EX6->setEnabled(false);
    gameLauncher_->Start(
        GameStartRequestFor(state_.installDir, state_),
        [this](const Text& status) { 第四步->ShowStatus(ToQt(status)); },
        [this](const GameStartOutcome& outcome) { OnLaunchDone(outcome); });
}

void MainWindow::OnLaunchDone(const GameStartOutcome& outcome) {
    for (const std::string& note : outcome.notes) {
        std::fprintf(stderr, "%s\n", note.c_str());
    }
    第四步->ShowStatus(QString());
    第四步->按钮EX6->setEnabled(true);
    programStarted_ = outcome.started;
    if (outcome.started) {
        launchFailure_.clear();
        if (launchObserver_) {
            launchObserver_(outcome);
        }
        窗口EX1->RunTransition(SkinPanel::Transition::FadeOut, [this] { close(); });
        return;
    }
    // The window stays: the player sees why, and what to do about it.
    launchFailure_ = outcome.failure.reason;
    Text detail = outcome.failure.message;
    if (!outcome.cause.empty()) {
        launchFailure_ += ": " + outcome.cause;
        detail += "\r\n" + Utf8ToGbk(outcome.cause);
    }
    std::fprintf(stderr, "%s\n", launchFailure_.c_str());
    窗口EX2->ShowFailure(ToQt(detail), ToQt(JobLogFolder(DataFolderOfWorkDir(state_.workDir))));
    // Called last, so the observer finds LaunchFailure already filled.
    if (launchObserver_) {
        launchObserver_(outcome);
    }
}

}  // namespace corvane
