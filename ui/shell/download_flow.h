#pragma once

// The window side of a download: the start button, the two monitor timers and the pause button
// are wired to the download job, and the job's view is written into the download page. The
// job decides every step; this class carries its commands to the engine worker, the resolver's
// thread, the file system and the extraction, and brings their answers back to the window's
// thread.

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/shell/download/download_job.h"
#include "core/shell/download/job_log.h"
#include "core/shell/download/local_ports.h"
#include "core/text/text.h"
#include "ui/shell/mailbox.h"
#include "ui/shell/main_window.h"
#include "ui/shell/package_check.h"

namespace corvane {

struct DownloadFlowOptions {
    JobTimings timings;
    // The folder the job log goes to (GBK, with its "/"); empty: no log.
    Text logFolder;
    // Free space in MiB of the file system that holds a directory; 0 when it cannot be
    // measured. QueryDiskSpace when not given.
    std::function<std::int64_t(const Text& directory)> freeSpaceMiB;
    // Opens an address with the desktop's default handler. OpenWithDefaultHandler when not
    // given.
    std::function<void(const Text& address)> openAddress;
    // Told the status line once it says the job switches to another source (the unattended
    // mode takes its picture then); nothing when not given.
    std::function<void(const Text& status)> switchingShown;
    // Told every view the download page is given; nothing when not given.
    std::function<void(const JobView& view)> viewShown;
};

class DownloadFlow : public QObject,
                     private JobClock,
                     private JobEngine,
                     private JobResolver,
                     private PackageDigest,
                     private JobInstallation,
                     private JobHost {
    Q_OBJECT

  public:
    // Becomes the command of the start button and the handler of 时钟1, 时钟2 and the pause
    // button.
    explicit DownloadFlow(MainWindow& window, DownloadFlowOptions options = {});
    ~DownloadFlow() override;
    DownloadFlow(const DownloadFlow&) = delete;
    DownloadFlow& operator=(const DownloadFlow&) = delete;

    // The start button, 时钟1, 时钟2 and the pause button.
    void StartDownload();
    void MonitorTick() { job_.Handle(TickFired{}); }
    void HealthCheck() { job_.Handle(CheckFired{}); }
    void TogglePause() { job_.Handle(PausePressed{}); }

    bool Resolving() const { return job_.Busy(); }
    bool Paused() const { return job_.Paused(); }
    const DownloadJob& Job() const { return job_; }

  private:
    // JobClock
    Clock::time_point Now() const override { return Clock::now(); }
    void After(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void SetPeriod(JobTimer timer, int periodMs) override;
    bool Running(JobTimer timer) const override;
    // JobEngine, through the window's engine worker.
    void Add(const ResolvedLink& link, bool paused, std::function<void(Text gid)> done) override;
    void Query(const Text& gid, std::function<void(StatusSnapshot)> done) override;
    void Remove(const Text& gid, std::function<void(Text gid)> done) override;
    void Pause(const Text& gid, bool resume, std::function<void(bool accepted)> done) override;
    bool ProcessRunning() const override;
    void Relaunch(std::function<void(bool launched)> done) override;
    // JobResolver, on a thread of its own.
    void Resolve(const DownloadRequest& request,
                 std::function<void(DownloadResolution)> done) override;
    // PackageDigest, away from the window.
    void Check(const Text& packagePath, const FileChecksum& checksum,
               std::function<void(int percent)> progress,
               std::function<void(bool matches)> done) override;
    // JobInstallation: the update on a thread of its own.
    InstalledView Look(const Text& installDir) override { return LookAtInstallation(installDir); }
    void Update(const UpdateRequest& request, std::function<void(UpdateProgress)> progress,
                std::function<void(UpdateOutcome)> done) override;
    // JobHost
    void Show(const JobView& view) override;
    void ShowInstalled(const Text& status) override;
    void Probed(const PackageIdentity& identity) override { state_.probedPackage = identity; }
    void ShowPage(JobPage page) override;
    void Install() override { window_.InstallPackage(); }
    void OfferInstall(const Text& message) override;
    void ShowFailure(const Text& detail, const Text& status) override;
    void OpenWebPage() override { options_.openAddress(state_.webPageAddress); }
    void SwitchingShown(const Text& status) override;

    // `handle` wrapped for a worker: run on the window's thread if this flow still exists.
    template <typename Value>
    std::function<void(Value)> Answer(std::function<void(Value)> handle);
    // Runs `work` away from the window's thread (here when no thread can be had); `deliver`
    // then gets its result on the window's thread, unless this flow has gone.
    template <typename Result>
    void OffThread(std::function<Result()> work, std::function<void(Result)> deliver);

    MainWindow& window_;
    AppState& state_;
    DownloadFlowOptions options_;
    std::shared_ptr<Mailbox<DownloadFlow>> mailbox_;
    PackageCheck packageCheck_;
    LocalPackageFiles files_;
    LocalControlFiles controlFiles_;
    StreamingExtraction extraction_;
    std::optional<RotatingJobLog> log_;
    JobView shown_;  // what the page was last given, so only what changed is written
    // Stops an update still running when the flow goes; the old version stays whole.
    std::shared_ptr<std::atomic<bool>> stopUpdate_ = std::make_shared<std::atomic<bool>>(false);
    DownloadJob job_;
};

}  // namespace corvane
