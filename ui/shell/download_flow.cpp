/*
 * Connects the download job to the main window. Button presses, the check box and the timers feed
 * job_, and the job calls back through the methods here, which turn its requests into engine
 * calls, threads, delays and changes of the window's controls. Results of engine calls and threads
 * pass a mailbox test before they are delivered, so a late one does not reach a flow that is gone.
 * state_ is the window's own state: the folders and the engine endpoint written here are what the
 * installation later reads.
 */
#include "ui/shell/download_flow.h"

#include <QCheckBox>
#include <QTimer>
#include <system_error>
#include <thread>

#include "core/engine/engine_launch.h"
#include "core/engine/engine_worker.h"
#include "core/platform/desktop_launch.h"
#include "core/platform/process.h"
#include "core/text/cutters.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

// The edit box breaks lines at LF only.
QString EditBoxText(const Text& text) {
    // Only the pair is replaced: "a\r\nb" becomes "a\nb", while a lone CR stays.
    return ToQt(ReplaceText(text, "\r\n", "\n"));
}

}  // namespace

// The job receives this object in several roles and keeps working with the members passed beside
// it. Without a log folder log_ stays empty and the job gets a null pointer in its place.
DownloadFlow::DownloadFlow(MainWindow& window, DownloadFlowOptions options)
    : QObject(&window),
      window_(window),
      state_(window.State()),
      options_(std::move(options)),
      mailbox_(Mailbox<DownloadFlow>::For(this)),
      packageCheck_(window.WindowCalls()),
      files_(window.State().workDir, options_.freeSpaceMiB),
      extraction_(window.Streaming(), window.State().settings.tlsCaBundle),
      log_(options_.logFolder.empty() ? std::nullopt
                                      : std::make_optional<RotatingJobLog>(options_.logFolder)),
      job_(JobPorts{*this, *this, *this, files_, controlFiles_, *this, extraction_, *this,
                    log_ ? &*log_ : nullptr, this},
           options_.timings) {
    // Only openAddress gets a default; viewShown and switchingShown may stay empty and are tested
    // before they are called.
    if (!options_.openAddress) {
        options_.openAddress = [](const Text& address) { OpenWithDefaultHandler(address); };
    }
    window_.SetStartDownload([this] { StartDownload(); });
    window_.时钟1->SetHandler([this] { MonitorTick(); });
    window_.时钟2->SetHandler([this] { HealthCheck(); });
    connect(window_.第三步->暂停按钮, &QPushButton::clicked, this, &DownloadFlow::TogglePause);
    // The choice is the user's until the download completes: the job hears every change.
    QCheckBox* autoInstall = window_.第三步->是否自动安装;
    // toggled reports changes only, so the box's present state is handed over once before
    // connecting.
    job_.Handle(InstallChoice{autoInstall->isChecked()});
    connect(autoInstall, &QCheckBox::toggled, this,
            [this](bool checked) { job_.Handle(InstallChoice{checked}); });
}

DownloadFlow::~DownloadFlow() {
    // A resolution or relaunch still running finishes on its own and finds nobody to tell.
    mailbox_->Close();
    // Asks a running update to stop. Its thread reads the flag through its own copy of the
    // pointer, not through the flow.
    stopUpdate_->store(true);
}

// A press while the job is busy is ignored, which also keeps the folders in state_ as they were
// for the running job.
void DownloadFlow::StartDownload() {
    if (job_.Busy()) {
        return;
    }
    // Settings and remote data go in as pointers into state_, not as copies made here.
    JobContext context{&state_.settings, &state_.remote, state_.packageFileName, state_.documentId};
    // The folders as the user gave them at this press; the installation and the game's start
    // take them from here.
    state_.downloadDir = window_.DownloadDirectoryInput();
    state_.installDir = window_.InstallDirectoryInput();
    job_.Handle(StartPressed{context, state_.downloadDir, state_.installDir});
}

// Wraps a callback so that it runs only while the flow exists. The wrapper holds the mailbox
// rather than the flow, so it can be called after the flow is destroyed and then does nothing;
// handle itself may therefore capture this.
template <typename Value>
std::function<void(Value)> DownloadFlow::Answer(std::function<void(Value)> handle) {
    return [mailbox = mailbox_, handle = std::move(handle)](Value value) {
        if (mailbox->Get() != nullptr) {
            handle(std::move(value));
        }
    };
}

// Runs work on a detached thread and deliver on the window's thread. work may outlive the flow, so
// it must own copies of what it reads and touch neither the flow nor a widget; deliver may use
// both. When no thread can be started, both run before this returns, so a caller must be ready for
// its answer during the call.
template <typename Result>
void DownloadFlow::OffThread(std::function<Result()> work, std::function<void(Result)> deliver) {
    try {
        // work and deliver are copied, not moved: the catch branch still needs them when the
        // thread cannot be created.
        std::thread([mailbox = mailbox_, calls = window_.WindowCalls(), work, deliver] {
            Result result = work();
            // Delivered on the window's thread, and dropped if the flow goes first.
            calls->Post([mailbox, deliver, result = std::move(result)]() mutable {
                // Tested in the posted call rather than on the worker, because the flow may go
                // while the call waits in the queue.
                if (mailbox->Get() != nullptr) {
                    deliver(std::move(result));
                }
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, as the window's own.
        deliver(work());
    }
}

void DownloadFlow::After(std::chrono::milliseconds delay, std::function<void()> fire) {
    // With this as the context object, Qt drops the shot if the flow is destroyed first.
    QTimer::singleShot(delay, this, std::move(fire));
}

// Tick means 时钟1, which drives MonitorTick; any other value means 时钟2, which drives HealthCheck.
// Running must keep the same mapping.
void DownloadFlow::SetPeriod(JobTimer timer, int periodMs) {
    (timer == JobTimer::Tick ? window_.时钟1 : window_.时钟2)->SetPeriod(periodMs);
}

bool DownloadFlow::Running(JobTimer timer) const {
    return (timer == JobTimer::Tick ? window_.时钟1 : window_.时钟2)->IsRunning();
}

void DownloadFlow::Add(const ResolvedLink& link, bool paused, std::function<void(Text)> done) {
    if (paused) {
        window_.EngineClient().AddPausedDownload(state_.engine, link, Answer(std::move(done)));
    } else {
        window_.EngineClient().AddDownload(state_.engine, link, Answer(std::move(done)));
    }
}

void DownloadFlow::Query(const Text& gid, std::function<void(StatusSnapshot)> done) {
    window_.EngineClient().QueryStatus(state_.engine, gid, Answer(std::move(done)));
}

void DownloadFlow::Remove(const Text& gid, std::function<void(Text)> done) {
    window_.EngineClient().RemoveTask(state_.engine, gid, Answer(std::move(done)));
}

// One request covers both directions: resume true continues the task, false pauses it.
void DownloadFlow::Pause(const Text& gid, bool resume, std::function<void(bool)> done) {
    if (resume) {
        window_.EngineClient().ResumeTask(state_.engine, gid, Answer(std::move(done)));
    } else {
        window_.EngineClient().PauseTask(state_.engine, gid, Answer(std::move(done)));
    }
}

bool DownloadFlow::ProcessRunning() const {
    const auto pid = static_cast<pid_t>(state_.engine.pid);
    // Zero and negative numbers do not name a single process on POSIX systems, so they count as
    // not running. The qualified name is needed because this method hides the free function.
    return pid > 0 && corvane::ProcessRunning(pid);
}

// The thread works on copies of the endpoint, settings and launch parameters taken here, so state_
// is not touched off the window's thread.
void DownloadFlow::Relaunch(std::function<void(bool)> done) {
    using Relaunched = std::pair<bool, EngineEndpoint>;
    OffThread<Relaunched>(
        [engine = state_.engine, settings = state_.settings, params = state_.engineLaunch,
         probeMs = state_.engineProbeWindowMs]() mutable {
            const bool launched = RelaunchEngine(engine, settings, params, probeMs);
            return Relaunched{launched, engine};
        },
        [this, done = std::move(done)](Relaunched relaunched) {
            // Stored before done runs, so requests the job makes from there use the new endpoint.
            // It is stored after a failed launch too.
            state_.engine = relaunched.second;
            done(relaunched.first);
        });
}

// The request is captured by value, since the caller's reference need not last until the thread
// reads it.
void DownloadFlow::Resolve(const DownloadRequest& request,
                           std::function<void(DownloadResolution)> done) {
    // Resolvers block for as long as the drive takes and cannot be stopped in an exchange; the
    // request's deadline ends the drive's exchanges soon after the job has gone on.
    OffThread<DownloadResolution>([request] { return ResolveDownload(request); }, std::move(done));
}

void DownloadFlow::Check(const Text& packagePath, const FileChecksum& checksum,
                         std::function<void(int)> progress, std::function<void(bool)> done) {
    packageCheck_.Start(packagePath, checksum, std::move(progress), std::move(done));
}

// Compares the view with the last one shown and touches a text or the progress bar only on a
// difference. The comparison is with shown_, not with the control: a window title set elsewhere,
// as ShowInstalled does, stays until the view's caption changes. The pause button is set each
// time.
void DownloadFlow::Show(const JobView& view) {
    if (options_.viewShown) {
        options_.viewShown(view);
    }
    DownloadPage& page = *window_.第三步;
    if (view.progress != shown_.progress) {
        page.进度条EX1->setValue(view.progress);
    }
    if (view.detail != shown_.detail) {
        page.标签EX6->setText(ToQt(view.detail));
    }
    if (view.status != shown_.status) {
        page.标签EX10->setText(ToQt(view.status));
    }
    if (view.swarm != shown_.swarm) {
        page.标签P2P->setText(ToQt(view.swarm));
        page.标签P2P->setVisible(!view.swarm.empty());
    }
    if (view.caption != shown_.caption) {
        window_.setWindowTitle(ToQt(view.caption));
    }
    QPushButton* button = page.暂停按钮;
    button->setText(view.pauseResumes ? QStringLiteral("继续") : QStringLiteral("暂停"));
    button->setEnabled(view.pauseEnabled);
    button->setVisible(view.pauseVisible);
    // Kept last, since the comparisons above need the previous view.
    shown_ = view;
}

void DownloadFlow::Update(const UpdateRequest& request,
                          std::function<void(UpdateProgress)> progress,
                          std::function<void(UpdateOutcome)> done) {
    // Made here, on the window's thread; the worker gets this wrapper and a copy of the stop
    // flag's pointer instead of the flow.
    auto report = Answer(std::move(progress));
    auto stop = stopUpdate_;
    OffThread<UpdateOutcome>(
        [request, report, stop, calls = window_.WindowCalls()] {
            return RunPackageUpdate(
                request, *stop, ThrottledUpdateProgress([calls, report](const UpdateProgress& now) {
                    // Progress arises on the update's thread. Posting brings it to the window's
                    // thread, where report tests the mailbox before the job hears of it.
                    calls->Post([report, now] { report(now); });
                }));
        },
        std::move(done));
}

void DownloadFlow::ShowInstalled(const Text& status) {
    window_.第四步->ShowTitle(ToQt(status));
    window_.setWindowTitle(ToQt(status));
    window_.SetWizardPage(4);
}

void DownloadFlow::ShowPage(JobPage page) {
    // Folder is page 2; any other value is page 3.
    window_.SetWizardPage(page == JobPage::Folder ? 2 : 3);
}

void DownloadFlow::OfferInstall(const Text& message) {
    InformationPanel& panel = *window_.窗口EX2;
    panel.ShowMessage(ToQt(message));
    // Swaps the buttons as InstallFlow::ShowInsufficientSpace does.
    panel.按钮EX1->hide();
    panel.安装错误按钮->show();
}

void DownloadFlow::ShowFailure(const Text& detail, const Text& status) {
    window_.窗口EX2->ShowFailure(EditBoxText(detail), ToQt(options_.logFolder));
    window_.FailureShown(status, ReplaceText(detail, "\r\n", "\n"));
}

void DownloadFlow::SwitchingShown(const Text& status) {
    if (options_.switchingShown) {
        options_.switchingShown(status);
    }
}

}  // namespace corvane
