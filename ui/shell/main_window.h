#pragma once

// The main window: the background panel, the music check box, its own minimise and close
// buttons, the information panel and the four-page wizard strip, with the user commands.
// Every control carries its own name as object name and as member name: the window's own
// controls here, the others in the information panel 窗口EX2 and in the page that holds them.

#include <QCheckBox>
#include <QPoint>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/engine/engine_worker.h"
#include "core/installer/streaming_install.h"
#include "core/platform/music_player.h"
#include "core/shell/app_state.h"
#include "core/shell/user_dialogs.h"
#include "core/shell/window_commands.h"
#include "ui/shell/game_launcher.h"
#include "ui/shell/gui_calls.h"
#include "ui/shell/information_panel.h"
#include "ui/shell/skin_panel.h"
#include "ui/shell/window_timer.h"
#include "ui/shell/wizard_pages.h"

namespace corvane {

class MainWindow : public QWidget {
    Q_OBJECT

  public:
    MainWindow(AppState& state, UserDialogs& dialogs, MusicPlayer& music,
               QWidget* parent = nullptr);

    AppState& State() { return state_; }
    UserDialogs& Dialogs() { return dialogs_; }
    MusicPlayer& Music() { return music_; }
    // Every exchange with the engine goes through here: made on the worker's thread, answered
    // on this window's.
    EngineWorker& EngineClient() { return *engineClient_; }
    // How another thread hands work to the window's thread.
    const std::shared_ptr<GuiCallChannel>& WindowCalls() const { return calls_.Channel(); }
    // The extraction that follows the download: fed by the download flow, taken up by the
    // install flow.
    StreamingInstall& Streaming() { return streaming_; }

    // The wizard page, 1 to 4.
    int WizardPage() const;
    void SetWizardPage(int page);
    // The directories the user entered on the directory page (GBK). An empty install directory
    // is given the download directory first.
    Text DownloadDirectoryInput() const;
    Text InstallDirectoryInput();

    // What the start button 按钮EX2 runs, whatever its text; nothing until it is given.
    void SetStartDownload(std::function<void()> startDownload) {
        startDownload_ = std::move(startDownload);
    }

    // The install flow, which a complete package is handed to; nothing until it is given.
    void SetInstallPackage(std::function<void()> installPackage) {
        installPackage_ = std::move(installPackage);
    }
    void InstallPackage() {
        if (installPackage_) {
            installPackage_();
        }
    }

    // The rest of the creation once the startup has finished: the shadow, the fade in, the
    // music, and the window shown.
    void OnCreated();

    // The user commands.
    void OnMinimise();
    void OnClose();
    void OnMusicToggled(bool checked);
    void OnLoadDownloadDirectory();
    void OnShowNotice();
    void OnShowNoticeWithReadButton();
    void OnPanelRead();
    void OnChooseInstallLocation();
    void OnBack();
    void OnBrowse();
    void OnStartButton();
    void OnLaunch();

    // Whether the last OnLaunch started the package's program.
    bool ProgramStarted() const { return programStarted_; }
    // Whether a start of the program is under way (a fresh prefix, the first seconds watched).
    bool Launching() const { return gameLauncher_->Running(); }
    // What the last start that ended said: its failure (English) with the runner's words, for
    // the unattended mode; empty after a start that succeeded.
    const std::string& LaunchFailure() const { return launchFailure_; }
    // Hears how each start ended, before the window acts on it (closing on a started game).
    void SetLaunchObserver(std::function<void(const GameStartOutcome&)> observer) {
        launchObserver_ = std::move(observer);
    }
    // Hears each failure the download or the installation shows: what the status line says
    // with it, and the panel's words.
    void SetFailureObserver(std::function<void(const Text& status, const Text& words)> observer) {
        failureObserver_ = std::move(observer);
    }
    void FailureShown(const Text& status, const Text& words) {
        if (failureObserver_) {
            failureObserver_(status, words);
        }
    }

    SkinPanel* 窗口EX1;
    QCheckBox* 选择框EX4;
    QPushButton* 按钮_最小化;
    QPushButton* 按钮_关闭;
    InformationPanel* 窗口EX2;
    QTabWidget* 选择夹EX1;
    WindowTimer* 时钟1;
    WindowTimer* 时钟2;
    WindowTimer* 时钟3;

    WelcomePage* 第一步;
    DirectoryPage* 第二步;
    DownloadPage* 第三步;
    FinishedPage* 第四步;

  protected:
    // The window has no frame: it is moved by dragging its background.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void BuildControls();
    void ConnectCommands();
    // Closing's last steps, after the fade out.
    void FinishClose();
    // The game's start has ended: the window closes on a game that runs, and stays with the
    // cause on one that does not.
    void OnLaunchDone(const GameStartOutcome& outcome);

    AppState& state_;
    UserDialogs& dialogs_;
    MusicPlayer& music_;
    std::function<void()> startDownload_;
    std::function<void()> installPackage_;
    QPoint dragOffset_;
    // The window system is moving the window for the press under way.
    bool systemMove_ = false;
    bool closing_ = false;
    // Which directory the directory page chooses: the download's, or once the package waits
    // for a place, the installation's.
    DirectoryChoice directoryChoice_ = DirectoryChoice::Download;
    bool programStarted_ = false;
    std::string launchFailure_;
    std::function<void(const GameStartOutcome&)> launchObserver_;
    std::function<void(const Text& status, const Text& words)> failureObserver_;
    // Ends before the window's own parts: its last answers find the window still there (and
    // are dropped with its events).
    // Outlives the engine worker, whose last answers it drops.
    GuiCalls calls_;
    std::unique_ptr<EngineWorker> engineClient_;
    StreamingInstall streaming_;
    GameLauncher* gameLauncher_;
};

}  // namespace corvane
