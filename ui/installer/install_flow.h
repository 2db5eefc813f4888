#pragma once

// The installation of the downloaded package into the install directory, driven from the main
// window: the engine is shut down, the space checked, the archive extracted through the
// carried library while the capture timer 时钟3 restyles the library's window, and the window
// moved through its installing, failed, insufficient-space and finished displays.

#include <cstdint>
#include <functional>

#include "core/installer/archive_extractor.h"
#include "core/installer/install_flow.h"
#include "ui/shell/main_window.h"

namespace corvane {

class InstallFlow {
  public:
    // What the flow reaches beyond the window; tests give their own.
    struct Environment {
        DiskSpaceQuery queryDiskSpace;     // empty: the file system's own answer
        std::function<void()> endProgram;  // empty: the application's event loops end
        // Hands the package to the desktop's archiver; empty: OpenWithDefaultHandler.
        std::function<void(const Text& path)> openWithDesktop;
        // Told once the installing display is up, before the extraction starts.
        std::function<void()> installingShown;
    };

    // Gives the window's timer 时钟3 its capture handler.
    explicit InstallFlow(MainWindow& window, Environment environment = {});
    // Stops an extraction that follows the download; it ran in this flow's library.
    ~InstallFlow();
    InstallFlow(const InstallFlow&) = delete;
    InstallFlow& operator=(const InstallFlow&) = delete;

    // Installs the package AppState.packageFileName of AppState.downloadDir into
    // AppState.installDir, the folders of the last press of the start button. Runs on the GUI
    // thread and returns once the window shows the outcome; a RAR package is handed to the desktop
    // and the program ends.
    void InstallPackage();

    const ArchiveExtractor& Archiver() const { return archiver_; }
    // Free space in MiB the last space check found for the install directory.
    std::int64_t FreeSpaceMiB() const { return freeSpaceMiB_; }

  private:
    void HandToUserArchiver(const Text& packagePath);
    void ShowInsufficientSpace(const InstallSpace& space);
    void ShowInstalling();
    void RunInstall(const Text& packagePath, const Text& installDir);
    // The bytes the extraction that followed the download has already written for this
    // package and install directory; any other such extraction is stopped and its files go.
    std::uint64_t TakeUpStreaming(const Text& packagePath, const Text& installDir);
    // Leaves the record of the installation just made beside its files.
    void RecordInstallation(const Text& packagePath, const Text& installDir);
    void ShowFailed(const Text& packagePath);
    void FinishInstall();

    MainWindow& window_;
    Environment environment_;
    // Mapped for the extraction and freed once the installation has finished.
    ArchiveExtractor archiver_;
    std::int64_t freeSpaceMiB_ = 0;
};

}  // namespace corvane
