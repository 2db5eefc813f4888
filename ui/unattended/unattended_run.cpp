#include "ui/unattended/unattended_run.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/platform/paths.h"
#include "core/shell/window_commands.h"
#include "core/text/encoding.h"
#include "ui/shell/qt_text.h"

namespace corvane {

namespace {

std::string Utf8(const QString& text) {
    return text.simplified().toStdString();
}

}  // namespace

UnattendedRun::UnattendedRun(MainWindow& window, UnattendedOptions options, QElapsedTimer started,
                             Timing timing, Print print)
    : QObject(&window),
      window_(window),
      options_(std::move(options)),
      started_(started),
      timing_(timing),
      print_(std::move(print)) {
    if (!print_) {
        print_ = [](bool error, const std::string& line) {
            std::FILE* stream = error ? stderr : stdout;
            std::fprintf(stream, "%s\n", line.c_str());
            std::fflush(stream);
        };
    }
    poll_.setInterval(timing_.pollMs);
    connect(&poll_, &QTimer::timeout, this, &UnattendedRun::Tick);
}

void UnattendedRun::Start() {
    // Once the start button is pressed, the panel shows only what stops the job.
    window_.SetFailureObserver([this](const Text& status, const Text& words) {
        if (failure_.empty()) {
            const std::string shown = Utf8(ToQt(words));
            failure_ = status.empty() ? shown : Utf8(ToQt(status)) + ": " + shown;
        }
    });
    stepClock_.start();
    poll_.start();
    LookSoon();
}

void UnattendedRun::LookSoon() {
    // The next step may be ready at once: the window is not left waiting for the poll.
    QTimer::singleShot(0, this, &UnattendedRun::Tick);
}

void UnattendedRun::Tick() {
    if (step_ == Step::Launched) {
        // The window fades out and closes, which ends the program; or this ends it.
        if (!window_.isVisible() || stepClock_.elapsed() > timing_.closeMs) {
            End(exitStatus_);
        }
        return;
    }
    if (Ended()) {
        return;
    }
    if (started_.elapsed() > static_cast<qint64>(options_.timeLimitSeconds) * 1000) {
        Fail("the time limit of " + std::to_string(options_.timeLimitSeconds) +
             " s has passed (on page " + std::to_string(window_.WizardPage()) + ")");
        return;
    }
    // Each step is moved on before its click: a click can run an installation that keeps
    // the events flowing, and this timer then comes back in the middle of it.
    switch (step_) {
        case Step::Welcome:
            OnWelcome();
            break;
        case Step::Directories:
            OnDirectories();
            break;
        case Step::Downloading:
            OnDownloading();
            break;
        case Step::Finished:
            OnFinished();
            break;
        case Step::Starting:  // the window tells how the start ended
            break;
        case Step::Launched:  // handled above
            break;
    }
}

void UnattendedRun::OnWelcome() {
    if (!window_.isVisible() || !Settled(timing_.settleMs)) {
        return;
    }
    Screenshot("1-welcome.png");
    InformationPanel* panel = window_.窗口EX2;
    if (panel->isVisible()) {
        Report("notice: " + Utf8(ToQt(window_.State().remote.noticeText)));
        // Read, as a person would before going on.
        if (panel->按钮EX1->isVisible()) {
            panel->按钮EX1->click();
        } else {
            panel->hide();
        }
    }
    step_ = Step::Directories;
    stepClock_.restart();
    LookSoon();
    window_.第一步->按钮EX10->click();
}

void UnattendedRun::OnDirectories() {
    if (window_.WizardPage() != 2) {
        return;
    }
    for (const Text& directory : {options_.downloadDir, options_.installDir}) {
        std::error_code error;
        std::filesystem::create_directories(FsPath(directory), error);
        if (error) {
            Fail("cannot create the directory " + GbkToUtf8(directory) + ": " + error.message());
            return;
        }
    }
    window_.第二步->下载目录->setText(ToQt(options_.downloadDir));
    window_.第二步->安装目录->setText(ToQt(options_.installDir));
    Screenshot("2-directories.png");
    Report("downloading into " + GbkToUtf8(options_.downloadDir) + ", installing into " +
           GbkToUtf8(options_.installDir));
    step_ = Step::Downloading;
    stepClock_.restart();
    window_.第二步->按钮EX2->click();
}

void UnattendedRun::OnDownloading() {
    if (!failure_.empty()) {
        Fail(failure_);
        return;
    }
    if (window_.WizardPage() == 4) {
        step_ = Step::Finished;
        stepClock_.restart();
        LookSoon();
        return;
    }
    if (window_.WizardPage() != 3) {
        return;
    }
    DownloadPage* page = window_.第三步;
    // The package is installed as soon as it is complete.
    page->是否自动安装->setChecked(true);
    // The first picture once the download shows progress; a package that comes in faster
    // than that is pictured before its installation instead.
    if (!downloadPictured_ && progressShown_) {
        downloadPictured_ = true;
        Screenshot("3-downloading.png");
    }
}

void UnattendedRun::BeforeInstall() {
    if (!downloadPictured_) {
        downloadPictured_ = true;
        Screenshot("3-downloading.png");
    }
}

void UnattendedRun::InstallingShown() {
    Report("installing");
    Screenshot("4-installing.png");
}

void UnattendedRun::OnFinished() {
    if (!Settled(timing_.settleMs / 2)) {
        return;
    }
    Screenshot("5-finished.png");
    step_ = Step::Starting;
    stepClock_.restart();
    window_.SetLaunchObserver([this](const GameStartOutcome& outcome) { OnLaunched(outcome); });
    window_.第四步->按钮EX6->click();
}

void UnattendedRun::OnLaunched(const GameStartOutcome& outcome) {
    const LaunchTarget target = ProgramToLaunch(window_.State().installDir, window_.State().remote);
    if (!outcome.started) {
        Fail("the installed program \"" + GbkToUtf8(target.program) +
             "\" could not be started: " + window_.LaunchFailure());
        return;
    }
    Report("installed; started " + GbkToUtf8(target.program));
    exitStatus_ = 0;
    step_ = Step::Launched;
    stepClock_.restart();
}

bool UnattendedRun::Settled(int settleMs) const {
    return options_.screenshotDir.empty() || stepClock_.elapsed() >= settleMs;
}

void UnattendedRun::Screenshot(const std::string& name) {
    if (options_.screenshotDir.empty()) {
        return;
    }
    const QString dir = QString::fromStdString(options_.screenshotDir);
    QDir().mkpath(dir);
    if (!window_.grab().save(dir + "/" + QString::fromStdString(name))) {
        Report("could not save the picture " + name);
    }
    // Dialogs of their own (the extraction's progress) are pictured beside the main window.
    int other = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(widget) != nullptr && widget->isVisible()) {
            const QString file = QString::fromStdString(name).replace(
                ".png", QStringLiteral("-window%1.png").arg(++other));
            widget->grab().save(dir + "/" + file);
        }
    }
}

void UnattendedRun::ConfigureFlows(DownloadFlowOptions& download,
                                   InstallFlow::Environment& install) {
    auto openNothing = [this](const Text& address) {
        ReportError("not opened in the unattended mode: " + GbkToUtf8(address));
    };
    download.openAddress = openNothing;
    // Nobody is there to resume a paused download.
    download.timings.pausable = false;
    download.switchingShown = [this](const Text& status) {
        Report(GbkToUtf8(status));
        if (!switchPictured_) {
            switchPictured_ = true;
            Screenshot("3-switching.png");
        }
    };
    download.viewShown = [this](const JobView& view) {
        progressShown_ = progressShown_ || view.progress > 0;
    };
    install.openWithDesktop = openNothing;
    install.endProgram = [this] {
        Fail("the package is left to the desktop's archiver, which needs a person");
    };
    install.installingShown = [this] { InstallingShown(); };
}

void UnattendedRun::ConfigureStartup(StartupOptions& startup) {
    startup.openAddress = [this](const Text& address) {
        ReportError("not opened in the unattended mode: " + GbkToUtf8(address));
    };
    // The splash closes once this returns, and the program ends with the run's status.
    startup.endProcess = [this] { Fail("the startup ended the program"); };
}

void UnattendedRun::Report(const std::string& line) const {
    print_(false, "corvane: " + line);
}

void UnattendedRun::ReportError(const std::string& line) const {
    print_(true, "corvane: " + line);
}

void UnattendedRun::Fail(const std::string& reason) {
    if (Ended()) {
        return;
    }
    ReportError("unattended install failed: " + reason);
    Screenshot("failed.png");
    End(1);
}

void UnattendedRun::End(int status) {
    exitStatus_ = status;
    poll_.stop();
    QCoreApplication::exit(status);
}

}  // namespace corvane
