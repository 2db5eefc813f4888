#pragma once

// The unattended mode: clicks through the real window as a person would — the welcome page,
// the directory page with the given directories, the download, the installation, the finished
// page and its launch button — watching for every failure display on the way. Pictures of the
// window are saved at every step when a folder is given; only then does a step wait for the
// window to settle. The run fails when a failure shows, when the program cannot be started, or
// when its time limit passes.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

#include "core/shell/unattended_options.h"
#include "ui/installer/install_flow.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/main_window.h"
#include "ui/shell/startup_runner.h"

namespace corvane {

class UnattendedRun : public QObject {
    Q_OBJECT

  public:
    struct Timing {
        int pollMs = 200;
        // The window fades in: its first picture waits for that, and the finished page's
        // picture half as long. Without pictures nothing waits.
        int settleMs = 1200;
        // After the launch the window fades out and closes, which ends the program; this long
        // at most.
        int closeMs = 10000;
    };

    // The time limit counts from `started` (the program's start, the startup included).
    // Lines for standard output and standard error go to `print` when it is given (tests).
    using Print = std::function<void(bool error, const std::string& line)>;

    UnattendedRun(MainWindow& window, UnattendedOptions options, QElapsedTimer started,
                  Timing timing, Print print = {});
    UnattendedRun(MainWindow& window, UnattendedOptions options, QElapsedTimer started)
        : UnattendedRun(window, std::move(options), started, Timing()) {}

    // Starts watching the window; call once the main window has been created.
    void Start();

    // The install flow's moments: the package is complete and goes to the installation; the
    // installing display is up. Both can pass between two looks at the window.
    void BeforeInstall();
    void InstallingShown();
    // Looks at the window again as soon as the events let it, not at the next poll: after a
    // click, and once the installation has returned.
    void LookSoon();

    // Ends the run as failed: the reason goes to standard error and the event loops end.
    void Fail(const std::string& reason);

    // 0 once the program was started from the finished page; 1 after a failure; 3 while the
    // run has come to neither.
    int ExitStatus() const { return exitStatus_; }
    bool Ended() const { return exitStatus_ != kRunning; }

    // What the flows would hand to the desktop is only reported: an address or a package that
    // nobody would look at. The hand-over of a package to the desktop's archiver, which ends
    // the program, ends this run as failed. The installing display is pictured, and so is the
    // first switch to a backup source.
    void ConfigureFlows(DownloadFlowOptions& download, InstallFlow::Environment& install);
    // The startup's fatal path likewise only names the page it would open, and ends the run as
    // failed; its message has gone to standard error before.
    void ConfigureStartup(StartupOptions& startup);

  private:
    enum class Step { Welcome, Directories, Downloading, Finished, Starting, Launched };
    static constexpr int kRunning = 3;

    void Tick();
    void OnWelcome();
    void OnDirectories();
    void OnDownloading();
    void OnFinished();
    // How the game's start ended: the run ends with it, before the window closes.
    void OnLaunched(const GameStartOutcome& outcome);
    // Whether the current step may be pictured: no picture is taken, or the window has had
    // `settleMs` since the step began to paint what it shows.
    bool Settled(int settleMs) const;
    // The failure display the window shows now, or "".

    void Screenshot(const std::string& name);
    void Report(const std::string& line) const;
    void ReportError(const std::string& line) const;
    void End(int status);

    MainWindow& window_;
    UnattendedOptions options_;
    QElapsedTimer started_;
    Timing timing_;
    Print print_;
    QTimer poll_;
    Step step_ = Step::Welcome;
    QElapsedTimer stepClock_;
    bool downloadPictured_ = false;
    // The download page has shown progress.
    bool progressShown_ = false;
    // The first failure the window showed: "status: words".
    std::string failure_;
    bool switchPictured_ = false;
    int exitStatus_ = kRunning;
};

}  // namespace corvane
