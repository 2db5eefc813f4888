#include "ui/shell/download_flow.h"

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

// How long a resolution past its deadline may still talk to its drive.
constexpr std::chrono::seconds kLateResolutionGrace{2};

// The edit box breaks lines at LF only.
QString EditBoxText(const Text& text) {
    return ToQt(ReplaceText(text, "\r\n", "\n"));
}

}  // namespace

DownloadFlow::DownloadFlow(MainWindow& window, DownloadFlowOptions options)
    : QObject(&window),
      LocalJobFiles(window.State().workDir),
      window_(window),
      state_(window.State()),
      options_(std::move(options)),
      mailbox_(Mailbox<DownloadFlow>::For(this)),
      packageCheck_(window.WindowCalls()),
      extraction_(window.Streaming(), window.State().settings.tlsCaBundle),
      log_(options_.logFolder.empty() ? std::nullopt
                                      : std::make_optional<RotatingJobLog>(options_.logFolder)),
      job_(JobPorts{*this, *this, *this, *this, extraction_, *this, log_ ? &*log_ : nullptr, this},
           JobTimings{options_.tickPeriodMs, options_.checkDelayMs, options_.stallLimitMs,
                      options_.engineSilenceMs, options_.pausable, options_.resolveAgainLimit,
                      options_.resolveAgainSpacingMs, options_.outageLimitMs,
                      options_.outageFirstWaitMs}) {
    if (!options_.openAddress) {
        options_.openAddress = [](const Text& address) { OpenWithDefaultHandler(address); };
    }
    window_.SetStartDownload([this] { StartDownload(); });
    window_.时钟1->SetHandler([this] { MonitorTick(); });
    window_.时钟2->SetHandler([this] { HealthCheck(); });
    connect(window_.第三步->暂停按钮, &QPushButton::clicked, this, &DownloadFlow::TogglePause);
}

DownloadFlow::~DownloadFlow() {
    // A resolution or relaunch still running finishes on its own and finds nobody to tell.
    mailbox_->Close();
    stopUpdate_->store(true);
}

void DownloadFlow::StartDownload() {
    if (job_.Busy()) {
        return;
    }
    JobContext context{&state_.settings, &state_.remote, state_.packageFileName, state_.documentId};
    job_.Start(context, window_.DownloadDirectoryInput(), window_.InstallDirectoryInput());
}

template <typename Value>
std::function<void(Value)> DownloadFlow::Answer(std::function<void(Value)> handle) {
    return [mailbox = mailbox_, handle = std::move(handle)](Value value) {
        if (mailbox->Get() != nullptr) {
            handle(std::move(value));
        }
    };
}

template <typename Result>
void DownloadFlow::OffThread(std::function<Result()> work, std::function<void(Result)> deliver) {
    try {
        std::thread([mailbox = mailbox_, calls = window_.WindowCalls(), work, deliver] {
            Result result = work();
            // Delivered on the window's thread, and dropped if the flow goes first.
            calls->Post([mailbox, deliver, result = std::move(result)]() mutable {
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
    QTimer::singleShot(delay, this, std::move(fire));
}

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

void DownloadFlow::Pause(const Text& gid, bool resume, std::function<void(bool)> done) {
    if (resume) {
        window_.EngineClient().ResumeTask(state_.engine, gid, Answer(std::move(done)));
    } else {
        window_.EngineClient().PauseTask(state_.engine, gid, Answer(std::move(done)));
    }
}

bool DownloadFlow::ProcessRunning() const {
    const auto pid = static_cast<pid_t>(state_.engine.pid);
    return pid > 0 && corvane::ProcessRunning(pid);
}

void DownloadFlow::Relaunch(std::function<void(bool)> done) {
    using Relaunched = std::pair<bool, EngineEndpoint>;
    OffThread<Relaunched>(
        [engine = state_.engine, settings = state_.settings, params = state_.engineLaunch,
         probeMs = state_.engineProbeWindowMs]() mutable {
            const bool launched = RelaunchEngine(engine, settings, params, probeMs);
            return Relaunched{launched, engine};
        },
        [this, done = std::move(done)](Relaunched relaunched) {
            state_.engine = relaunched.second;
            done(relaunched.first);
        });
}

void DownloadFlow::Resolve(const DownloadRequest& request,
                           std::function<void(DownloadResolution)> done) {
    // Resolvers block for as long as the drive takes and cannot be stopped in an exchange. The
    // drive's exchanges stop a little after the job's own deadline, so the job always decides
    // and a thread left behind ends soon after it, holding only its copy of the request.
    DownloadRequest bounded = request;
    bounded.deadline = std::chrono::steady_clock::now() +
                       std::chrono::seconds(request.settings.resolveDeadlineSeconds) +
                       kLateResolutionGrace;
    OffThread<DownloadResolution>([bounded] { return ResolveDownload(bounded); }, std::move(done));
}

std::int64_t DownloadFlow::FreeSpaceMiB(const Text& directory) {
    return options_.freeSpaceMiB ? options_.freeSpaceMiB(directory)
                                 : LocalJobFiles::FreeSpaceMiB(directory);
}

void DownloadFlow::CheckPackage(const Text& packagePath, const FileChecksum& checksum,
                                std::function<void(int)> progress, std::function<void(bool)> done) {
    packageCheck_.Start(packagePath, checksum, std::move(progress), std::move(done));
}

void DownloadFlow::Show(const JobView& view) {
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
    shown_ = view;
}

void DownloadFlow::Update(const UpdateRequest& request,
                          std::function<void(UpdateProgress)> progress,
                          std::function<void(UpdateOutcome)> done) {
    auto report = Answer(std::move(progress));
    auto stop = stopUpdate_;
    OffThread<UpdateOutcome>(
        [request, report, stop, calls = window_.WindowCalls()] {
            auto shownAt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
            std::uint64_t planned = 0;
            return RunPackageUpdate(request, *stop, [&](const UpdateProgress& now) {
                // The plan at once, the bytes a few times a second.
                const auto at = std::chrono::steady_clock::now();
                if (now.toFetch == planned && at - shownAt < std::chrono::milliseconds(250)) {
                    return;
                }
                planned = now.toFetch;
                shownAt = at;
                calls->Post([report, now] { report(now); });
            });
        },
        std::move(done));
}

void DownloadFlow::ShowInstalled(const Text& status) {
    window_.第四步->ShowTitle(ToQt(status));
    window_.setWindowTitle(ToQt(status));
    window_.SetWizardPage(4);
}

void DownloadFlow::Downloaded() {
    if (window_.第三步->是否自动安装->isChecked()) {
        window_.InstallPackage();
        return;
    }
    InformationPanel& panel = *window_.窗口EX2;
    panel.ShowMessage(QStringLiteral("已下载完成请您选择位置进行安装"));
    panel.按钮EX1->hide();
    panel.安装错误按钮->show();
}

void DownloadFlow::ShowFailure(const Text& detail) {
    window_.窗口EX2->ShowFailure(EditBoxText(detail), ToQt(options_.logFolder));
}

void DownloadFlow::SwitchingShown(const Text& status) {
    if (options_.switchingShown) {
        options_.switchingShown(status);
    }
}

}  // namespace corvane
