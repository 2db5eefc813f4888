#include "ui/shell/download_flow.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/engine/engine_launch.h"
#include "core/engine/engine_worker.h"
#include "core/installer/install_flow.h"
#include "core/platform/desktop_launch.h"
#include "core/platform/disk_space.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/shell/window_commands.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

std::int64_t FreeSpaceOf(const Text& directory) {
    std::int64_t used = 0, free = 0, total = 0;
    QueryDiskSpace(directory, used, free, total);
    return free;
}

// The edit box breaks lines at LF only.
QString EditBoxText(const Text& text) {
    return ToQt(ReplaceText(text, "\r\n", "\n"));
}

void DeleteFile(const Text& path) {
    std::error_code ignored;
    std::filesystem::remove(FsPath(path), ignored);
}

}  // namespace

// Where a worker thread leaves its resolution: the flow, as long as it exists.
struct DownloadFlow::Mailbox {
    std::mutex mutex;
    DownloadFlow* flow = nullptr;
};

DownloadFlow::DownloadFlow(MainWindow& window, DownloadFlowOptions options)
    : QObject(&window),
      window_(window),
      state_(window.State()),
      options_(std::move(options)),
      mailbox_(std::make_shared<Mailbox>()),
      watch_(std::chrono::milliseconds(options_.stallLimitMs)),
      engineWatch_(std::chrono::milliseconds(options_.engineSilenceMs)) {
    if (!options_.freeSpaceMiB) {
        options_.freeSpaceMiB = FreeSpaceOf;
    }
    if (!options_.openAddress) {
        options_.openAddress = [](const Text& address) { OpenWithDefaultHandler(address); };
    }
    mailbox_->flow = this;
    window_.SetStartDownload([this] { StartDownload(); });
    window_.时钟1->SetHandler([this] { MonitorTick(); });
    window_.时钟2->SetHandler([this] { HealthCheck(); });
}

DownloadFlow::~DownloadFlow() {
    // A resolution still running finishes on its own and finds nobody to tell.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->flow = nullptr;
}

Text DownloadFlow::DownloadDirectory() const {
    return FromQt(window_.第二步->下载目录->text());
}

void DownloadFlow::StartDownload() {
    if (resolving_) {
        return;
    }
    if (packageCheck_.Running()) {
        return;
    }
    const Text directory = DownloadDirectory();
    state_.freeSpaceMiB = options_.freeSpaceMiB(directory);
    window_.SetWizardPage(3);
    SaveDownloadDirectory(state_.workDir, directory);
    if (window_.第二步->安装目录->text().isEmpty()) {
        window_.第二步->安装目录->setText(ToQt(directory));
    }
    if (PackageComplete(directory, state_.packageFileName)) {
        if (auto checksum = ParseFileChecksum(state_.remote.fileChecksum)) {
            CheckPackage(*checksum);
            return;
        }
        window_.InstallPackage();
        return;
    }

    // Resolvers block for as long as the drive takes; the window keeps working meanwhile.
    DownloadRequest request{state_.remote, state_.settings, state_.packageFileName, directory,
                            feishuCookies_};
    resolving_ = true;
    try {
        Resolve(request);
    } catch (const std::system_error&) {
        // No thread to be had: the resolution runs here, as the window's own work.
        FinishStart(ResolveDownload(request));
    }
}

void DownloadFlow::Resolve(const DownloadRequest& request) {
    std::thread([mailbox = mailbox_, request] {
        DownloadResolution resolution = ResolveDownload(request);
        std::lock_guard lock(mailbox->mutex);
        if (DownloadFlow* flow = mailbox->flow) {
            // Delivered on the flow's thread, and dropped if the flow goes first.
            QMetaObject::invokeMethod(
                flow,
                [flow, resolution = std::move(resolution)]() mutable {
                    flow->FinishStart(std::move(resolution));
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

void DownloadFlow::FinishStart(DownloadResolution resolution) {
    feishuCookies_ = resolution.feishuCookies;
    link_.reset();
    if (!resolution.link) {
        resolving_ = false;
        StartTimers();
        return;
    }
    resolution.link->directory = DownloadDirectory();
    link_ = *resolution.link;
    window_.EngineClient().AddDownload(state_.engine, *resolution.link,
                                       Answer<Text>([this](Text gid) {
                                           resolving_ = false;
                                           state_.taskGid = std::move(gid);
                                           StartTimers();
                                       }));
}

void DownloadFlow::StartTimers() {
    watch_.Start(DownloadWatch::Clock::now());
    engineWatch_.Start(EngineWatch::Clock::now());
    window_.时钟1->SetPeriod(options_.tickPeriodMs);
    window_.时钟2->SetPeriod(options_.checkDelayMs);
}

void DownloadFlow::MonitorTick() {
    WatchEngine();
    if (queryOut_ || restarting_) {
        return;
    }
    queryOut_ = true;
    window_.EngineClient().QueryStatus(state_.engine, state_.taskGid,
                                       Answer<StatusSnapshot>([this](StatusSnapshot snapshot) {
                                           queryOut_ = false;
                                           ShowTick(snapshot);
                                       }));
}

void DownloadFlow::ShowTick(const StatusSnapshot& snapshot) {
    // A query that went to a lost engine names a task the engine has no more.
    if (EngineAnswered(snapshot)) {
        state_.taskGid = snapshot.gid;
    }
    // A failure or the close button stopped the display meanwhile: it stays as it is. A query
    // no engine answered leaves the progress shown as it was.
    if (!window_.时钟1->IsRunning() || !EngineAnswered(snapshot)) {
        return;
    }
    engineWatch_.Answered(EngineWatch::Clock::now());
    const MonitorView view = MonitorTickView(snapshot);
    watch_.Observe(snapshot, DownloadWatch::Clock::now());
    controlFile_.Remember(PackagePath(DownloadDirectory(), state_.packageFileName));
    if (view.stopTicking) {
        window_.时钟1->SetPeriod(0);
    }
    DownloadPage& page = *window_.第三步;
    page.进度条EX1->setValue(view.progress);
    page.标签EX6->setText(ToQt(view.detail));
    page.标签EX10->setText(ToQt(view.status));
    window_.setWindowTitle(ToQt(view.caption));
    if (view.full) {
        window_.时钟2->SetPeriod(0);
    }
    if (view.complete) {
        HandOver();
    } else if (auto failure = EngineFailure(snapshot, state_.documentId)) {
        Report({*failure});
    }
}

void DownloadFlow::WatchEngine() {
    if (!link_ || reporting_ || restarting_) {
        return;
    }
    const auto pid = static_cast<pid_t>(state_.engine.pid);
    switch (engineWatch_.Check(pid > 0 && ProcessRunning(pid), EngineWatch::Clock::now())) {
        case EngineWatch::Action::None:
            return;
        case EngineWatch::Action::Restart:
            RestartEngine();
            return;
        case EngineWatch::Action::GiveUp:
            Report({EngineLostFailure(state_.documentId)});
            return;
    }
}

void DownloadFlow::RestartEngine() {
    restarting_ = true;
    auto relaunch = [engine = state_.engine, settings = state_.settings,
                     params = state_.engineLaunch, probeMs = state_.engineProbeWindowMs]() mutable {
        const bool launched = RelaunchEngine(engine, settings, params, probeMs);
        return std::make_pair(launched, engine);
    };
    try {
        std::thread([mailbox = mailbox_, relaunch]() mutable {
            auto [launched, engine] = relaunch();
            std::lock_guard lock(mailbox->mutex);
            if (DownloadFlow* flow = mailbox->flow) {
                QMetaObject::invokeMethod(
                    flow, [flow, launched, engine] { flow->EngineRestarted(launched, engine); },
                    Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the relaunch runs here, as the window's own work.
        auto [launched, engine] = relaunch();
        EngineRestarted(launched, engine);
    }
}

void DownloadFlow::EngineRestarted(bool launched, const EngineEndpoint& engine) {
    state_.engine = engine;
    if (!launched) {
        restarting_ = false;
        Report({EngineLostFailure(state_.documentId)});
        return;
    }
    window_.EngineClient().AddDownload(state_.engine, *link_, Answer<Text>([this](Text gid) {
                                           restarting_ = false;
                                           state_.taskGid = std::move(gid);
                                           engineWatch_.Restarted(EngineWatch::Clock::now());
                                       }));
}

void DownloadFlow::HandOver() {
    if (window_.第三步->是否自动安装->isChecked()) {
        window_.InstallPackage();
        return;
    }
    InformationPanel& panel = *window_.窗口EX2;
    panel.ShowMessage(QStringLiteral("已下载完成请您选择位置进行安装"));
    panel.按钮EX1->hide();
    panel.安装错误按钮->show();
}

void DownloadFlow::HealthCheck() {
    // An engine slower than the timer's period: the check under way is the one check.
    if (checking_ || restarting_) {
        return;
    }
    if (!watch_.TakeFirstCheck()) {
        if (auto failure = watch_.LaterFailure(DownloadWatch::Clock::now(), state_.documentId)) {
            Report({*failure});
        }
        return;
    }
    checking_ = true;
    window_.EngineClient().QueryStatus(
        state_.engine, state_.taskGid,
        Answer<StatusSnapshot>([this](StatusSnapshot snapshot) { Check(snapshot); }));
}

void DownloadFlow::Check(const StatusSnapshot& snapshot) {
    if (EngineAnswered(snapshot)) {
        state_.taskGid = snapshot.gid;
    }
    // A failure the ticks saw meanwhile is being (or has been) reported: this check has
    // nothing to add.
    if (reporting_ || !window_.时钟2->IsRunning()) {
        return;
    }
    if (!EngineAnswered(snapshot)) {
        // The engine is lost for the moment; the ticks bring it back, and the later checks
        // watch the download from here.
        checking_ = false;
        window_.时钟2->SetPeriod(options_.tickPeriodMs);
        return;
    }
    HealthInputs inputs;
    inputs.totalLength = snapshot.totalLength;
    inputs.completedLength = snapshot.completedLength;
    inputs.freeSpaceMiB = state_.freeSpaceMiB;
    inputs.detail = FromQt(window_.第三步->标签EX6->text());
    inputs.status = FromQt(window_.第三步->标签EX10->text());
    inputs.page = window_.WizardPage();
    inputs.documentId = state_.documentId;
    inputs.shareAddress = state_.remote.shareAddress;
    std::vector<HealthFailure> failures = HealthCheckFailures(inputs);
    if (failures.empty()) {
        checking_ = false;
        // From now on the check looks for a download that stopped moving.
        window_.时钟2->SetPeriod(options_.tickPeriodMs);
        return;
    }
    Report(std::move(failures));
}

void DownloadFlow::Report(std::vector<HealthFailure> failures) {
    checking_ = true;
    reporting_ = true;
    failuresLeft_ = std::move(failures);
    window_.时钟1->SetPeriod(0);
    ReportNextFailure();
}

void DownloadFlow::ReportNextFailure() {
    if (failuresLeft_.empty()) {
        checking_ = false;
        reporting_ = false;
        window_.时钟2->SetPeriod(0);
        return;
    }
    HealthFailure failure = failuresLeft_.front();
    failuresLeft_.erase(failuresLeft_.begin());
    // The files are dealt with once the engine has let go of the task, so it writes none of
    // them again.
    window_.EngineClient().RemoveTask(state_.engine, state_.taskGid,
                                      Answer<Text>([this, failure](Text gid) {
                                          state_.taskGid = std::move(gid);
                                          ShowFailure(failure);
                                          ReportNextFailure();
                                      }));
}

void DownloadFlow::ShowFailure(const HealthFailure& failure) {
    const Text package = PackagePath(DownloadDirectory(), state_.packageFileName);
    if (failure.deletePackage) {
        // A file that cannot be deleted is left as it is.
        DeleteFile(package);
        DeleteFile(ControlFilePath(package));
    } else {
        // The engine has let go: a control file it could not write is put back.
        controlFile_.Restore(package);
    }
    InformationPanel& panel = *window_.窗口EX2;
    panel.信息框_内容->hide();
    panel.编辑框EX2->setPlainText(EditBoxText(failure.detail));
    panel.编辑框EX2->show();
    panel.按钮EX1->show();
    panel.show();
    panel.raise();
    if (!failure.status.empty()) {
        window_.第三步->标签EX10->setText(ToQt(failure.status));
    }
    if (failure.openWebPage) {
        options_.openAddress(state_.webPageAddress);
    }
    if (failure.backToDirectoryPage) {
        window_.SetWizardPage(2);
    }
}

void DownloadFlow::CheckPackage(const FileChecksum& checksum) {
    DownloadPage& page = *window_.第三步;
    page.标签EX10->setText(QStringLiteral("正在校验安装包"));
    page.进度条EX1->setValue(0);
    packageCheck_.Start(
        PackagePath(DownloadDirectory(), state_.packageFileName), checksum,
        [this](int percent) { window_.第三步->进度条EX1->setValue(percent); },
        [this](bool matches) { PackageChecked(matches); });
}

void DownloadFlow::PackageChecked(bool matches) {
    if (matches) {
        window_.InstallPackage();
        return;
    }
    const Text package = PackagePath(DownloadDirectory(), state_.packageFileName);
    DeleteFile(package);
    DeleteFile(ControlFilePath(package));
    if (FileExists(package)) {
        // The wrong bytes cannot be removed: they are never installed, and the user is told.
        ShowFailure(ChecksumFailure(state_.documentId));
        return;
    }
    // The normal start, which now finds no package and downloads it.
    StartDownload();
}

}  // namespace corvane
