#include "ui/installer/install_flow.h"

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/engine/engine_worker.h"
#include "core/installer/archive_extractor.h"
#include "core/installer/record_writer.h"
#include "core/platform/desktop_launch.h"
#include "core/platform/disk_space.h"
#include "core/platform/paths.h"
#include "core/shell/window_commands.h"
#include "core/text/encoding.h"
#include "ui/installer/extraction_capture.h"
#include "ui/shell/qt_text.h"

namespace corvane {

namespace {

// The information panel's place while it reports a lack of space.
constexpr int kSpacePanelTop = 207;
// The capture timer's period: as fast as the system delivers ticks.
constexpr int kCapturePeriodMs = 1;

QString FlowText(InstallText which) {
    return ToQt(InstallFlowText(which));
}

// Failures are not reported: the package simply stays.
void RemoveFile(const Text& path) {
    std::error_code ignored;
    std::filesystem::remove(FsPath(path), ignored);
}

}  // namespace

InstallFlow::InstallFlow(MainWindow& window, Environment environment)
    : window_(window), environment_(std::move(environment)) {
    if (!environment_.queryDiskSpace) {
        environment_.queryDiskSpace = QueryDiskSpace;
    }
    if (!environment_.endProgram) {
        environment_.endProgram = [] { QCoreApplication::exit(0); };
    }
    if (!environment_.openWithDesktop) {
        environment_.openWithDesktop = [](const Text& path) { OpenWithDefaultHandler(path); };
    }
    WindowTimer* timer = window_.时钟3;
    timer->SetHandler([timer] { OnCaptureTick(*timer); });
    // The extraction that follows the download runs in the library this flow extracts with,
    // so the installation finds its session.
    window_.Streaming().SetLibrarySource([this] {
        if (!archiver_.Library()) {
            archiver_.LoadArchiver();
        }
        return archiver_.SharedLibrary();
    });
}

InstallFlow::~InstallFlow() {
    window_.Streaming().Stop();
    window_.Streaming().SetLibrarySource({});
}

std::uint64_t InstallFlow::TakeUpStreaming(const Text& packagePath, const Text& installDir) {
    StreamingInstall& streaming = window_.Streaming();
    if (!streaming.Started()) {
        return 0;
    }
    bool succeeded = false;
    const bool finished = streaming.Finished(succeeded);
    if (streaming.PackagePath() != packagePath || streaming.InstallDir() != installDir ||
        (!finished && !WorthFinishing(window_.State().packageFileName, streaming.DataRead(),
                                      streaming.TotalBytes(), streaming.SideBySide()))) {
        streaming.Stop();
        return 0;
    }
    return StagedBytes(StagingDirectory(installDir));
}

void InstallFlow::InstallPackage() {
    AppState& state = window_.State();
    // Whatever follows, the engine is no longer needed: the package is complete. The request
    // goes out first, from the window's engine worker, and nothing here waits for its answer.
    window_.EngineClient().ShutdownEngine(state.engine);
    const Text packagePath = PackagePath(state.downloadDir, state.packageFileName);
    if (IsHandedToUserArchiver(state.packageFileName)) {
        window_.Streaming().Stop();
        HandToUserArchiver(packagePath);
        return;
    }
    const Text installDir = state.installDir;
    const std::uint64_t staged = TakeUpStreaming(packagePath, installDir);
    const InstallSpace space =
        CheckInstallSpace(installDir, packagePath, environment_.queryDiskSpace, staged);
    freeSpaceMiB_ = space.freeMiB;
    if (!space.enough) {
        window_.Streaming().Stop();
        ShowInsufficientSpace(space);
        return;
    }
    ShowInstalling();
    if (environment_.installingShown) {
        environment_.installingShown();
    }
    // An extraction stopped on the way may still be clearing what it staged: the installation
    // stages its own files in the same place.
    window_.Streaming().WaitForStops();
    RunInstall(packagePath, installDir);
}

void InstallFlow::HandToUserArchiver(const Text& packagePath) {
    window_.Music().Stop();
    RemoveFile(MusicFilePath(window_.State().workDir));
    environment_.openWithDesktop(packagePath);
    window_.Dialogs().Inform(InstallFlowText(InstallText::HandedToUser),
                             InstallFlowText(InstallText::HandedToUserTitle));
    environment_.endProgram();
}

void InstallFlow::ShowInsufficientSpace(const InstallSpace& space) {
    InformationPanel* panel = window_.窗口EX2;
    panel->move(panel->x(), kSpacePanelTop);
    panel->show();
    panel->raise();
    panel->按钮EX1->hide();
    panel->编辑框EX2->hide();
    panel->安装错误按钮->show();
    panel->信息框_内容->setText(ToQt(InsufficientSpaceMessage(space)));
    panel->信息框_内容->show();
    window_.第二步->安装目录->show();
    window_.第三步->标签EX10->setText(FlowText(InstallText::InsufficientSpace));
    window_.FailureShown(FromQt(FlowText(InstallText::InsufficientSpace)),
                         InsufficientSpaceMessage(space));
}

void InstallFlow::ShowInstalling() {
    window_.Music().Pause();
    const QString installing = FlowText(InstallText::Installing);
    window_.setWindowTitle(installing);
    DownloadPage* page = window_.第三步;
    page->标签EX10->setText(installing);
    for (QWidget* control :
         {static_cast<QWidget*>(page->进度条EX1), static_cast<QWidget*>(page->分组框EX2),
          static_cast<QWidget*>(page->标签EX6), static_cast<QWidget*>(page->信息框_内容1),
          static_cast<QWidget*>(page->是否自动安装)}) {
        control->hide();
    }
    window_.选择框EX4->setEnabled(false);
}

void InstallFlow::RunInstall(const Text& packagePath, const Text& installDir) {
    // A library that cannot be mapped makes Extract fail, which shows the failed display. The
    // one mapped for the extraction that followed the download is kept: it holds its session.
    if (!archiver_.Library()) {
        archiver_.LoadArchiver();
    }
    window_.时钟3->SetPeriod(kCapturePeriodMs);
    QWidget* owner = &window_;
    const int result = archiver_.Extract(owner, packagePath, installDir, InstallExtractOptions());
    // The library has waited for that extraction and moved its files, or removed them and
    // extracted the whole package itself.
    window_.Streaming().Stop();
    if (result == kExtractSuccess) {
        RecordInstallation(packagePath, installDir);
        FinishInstall();
    } else {
        ShowFailed(packagePath);
    }
}

void InstallFlow::RecordInstallation(const Text& packagePath, const Text& installDir) {
    const AppState& state = window_.State();
    std::error_code ignored;
    const auto size = std::filesystem::file_size(FsPath(packagePath), ignored);
    const PackageIdentity identity =
        IdentityOf(state.remote.fileChecksum, ignored ? 0 : size, state.probedPackage);
    std::string error;
    if (!corvane::RecordInstallation(FsPath(packagePath), FsPath(installDir), identity, error)) {
        // The installation stands; only a later update will download the whole package.
        std::fprintf(stderr, "corvane: no record of the installation is kept: %s\n", error.c_str());
    }
}

void InstallFlow::ShowFailed(const Text& packagePath) {
    InformationPanel* panel = window_.窗口EX2;
    const QString failed = FlowText(InstallText::Failed);
    panel->安装错误按钮->show();
    window_.第二步->安装目录->show();
    // The cause the extraction named (a folder that cannot be written, a full disk) goes under
    // the message and to standard error: "install by hand" alone leaves the player guessing.
    const std::string& cause = archiver_.LastError();
    if (!cause.empty()) {
        std::fprintf(stderr, "corvane: the installation failed: %s\n", GbkToUtf8(cause).c_str());
    }
    const QString words = cause.empty() ? failed : failed + "\n" + ToQt(cause);
    panel->编辑框EX2->setPlainText(words);
    panel->编辑框EX2->show();
    panel->信息框_内容->hide();
    // The failure shows whole, the panel with its text, not only on the status line.
    panel->show();
    panel->raise();
    window_.第三步->标签EX10->setText(failed);
    window_.FailureShown(FromQt(failed), FromQt(words));
    // The user can still extract the package by hand.
    environment_.openWithDesktop(packagePath);
}

void InstallFlow::FinishInstall() {
    AppState& state = window_.State();
    archiver_.UnloadArchiver();
    window_.setWindowTitle(FlowText(InstallText::Finished));
    window_.SetWizardPage(4);
    window_.选择框EX4->setEnabled(true);
    window_.选择框EX4->setChecked(false);
    if (OffersPackageDeletion(state.remote) &&
        window_.Dialogs().AskYesNo(InstallFlowText(InstallText::DeleteQuestion),
                                   InstallFlowText(InstallText::DeleteQuestionTitle))) {
        RemoveFile(PackagePath(state.downloadDir, state.packageFileName));
    }
}

}  // namespace corvane
