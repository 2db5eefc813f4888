#pragma once

// The window side of a download: the start button's command and the handlers of the two
// monitor timers. Which resolver, which link, which texts and which failures are decided in
// core; this class reads the controls, asks the window's engine worker and writes the answers
// back when they arrive, so the window never waits on the engine.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/engine/control_file.h"
#include "core/resolvers/dispatch.h"
#include "core/shell/download_monitor.h"
#include "core/text/text.h"
#include "ui/shell/main_window.h"
#include "ui/shell/package_check.h"

namespace corvane {

struct DownloadFlowOptions {
    int tickPeriodMs = 1000;      // 时钟1: the progress display; 时钟2's later checks too
    int checkDelayMs = 15000;     // 时钟2: the one-time check after the start
    int stallLimitMs = 60000;     // no byte for this long: the download has stalled
    int engineSilenceMs = 10000;  // no answer for this long: the engine is lost
    // Free space in MiB of the file system that holds a directory; 0 when it cannot be
    // measured. QueryDiskSpace when not given.
    std::function<std::int64_t(const Text& directory)> freeSpaceMiB;
    // Opens an address with the desktop's default handler. OpenWithDefaultHandler when not
    // given.
    std::function<void(const Text& address)> openAddress;
};

class DownloadFlow : public QObject {
    Q_OBJECT

  public:
    // Becomes the command of the start button and the handler of 时钟1 and 时钟2.
    explicit DownloadFlow(MainWindow& window, DownloadFlowOptions options = {});
    ~DownloadFlow() override;
    DownloadFlow(const DownloadFlow&) = delete;
    DownloadFlow& operator=(const DownloadFlow&) = delete;

    // The start button: free space, the download page, the remembered directory, the install
    // directory, then either the install flow (the package is complete) or the resolution of
    // the share address on a worker thread, whose result is handed to the engine before the
    // two timers start. A press while a resolution or the hand-over runs does nothing.
    void StartDownload();
    bool Resolving() const { return resolving_; }

    // 时钟1: asks for the task's state; the progress display (and at completion the
    // hand-over) follows when the answer arrives. A tick while the last answer is still out
    // is skipped: ticks never pile up behind a slow engine.
    void MonitorTick();
    // 时钟2: first the check for free space, a stalled resume and an unknown size, made when
    // the engine's answer arrives; then, at the tick's period, the check for a download that
    // stopped moving. The timer stops once every failure found is shown.
    void HealthCheck();

  private:
    struct Mailbox;

    // Resolves `request` on a worker thread of its own; throws std::system_error when no
    // thread can be started.
    void Resolve(const DownloadRequest& request);
    // The rest of StartDownload once the share address is resolved.
    void FinishStart(DownloadResolution resolution);
    void StartTimers();
    void ShowTick(const StatusSnapshot& snapshot);
    // At every tick, whether or not the engine answers: an engine lost during the download is
    // started again once, and the next loss ends the job with the failure display.
    void WatchEngine();
    // Launches the engine again on a thread of its own (ending the old one if it still runs);
    // the window goes on meanwhile.
    void RestartEngine();
    // The relaunch is over: the same download goes to the new engine, which resumes it from
    // its control file.
    void EngineRestarted(bool launched, const EngineEndpoint& engine);
    void HandOver();
    void Check(const StatusSnapshot& snapshot);
    // Stops the display and reports `failures` one after the other; 时钟2 stops once the last
    // is shown.
    void Report(std::vector<HealthFailure> failures);
    // Reports the first failure still to report (the task is removed first, and the rest
    // waits for the engine's answer), or ends the report when none is left.
    void ReportNextFailure();
    void ShowFailure(const HealthFailure& failure);
    Text DownloadDirectory() const;
    // The package is there without a control file and the document names its checksum: it is
    // digested away from the window before it goes to the installation.
    void CheckPackage(const FileChecksum& checksum);
    // A package that matches is installed; one that does not is deleted and downloaded again.
    void PackageChecked(bool matches);

    // `handle` wrapped for the engine worker: run on this thread if this flow still exists.
    template <typename Value>
    std::function<void(Value)> Answer(std::type_identity_t<std::function<void(Value)>> handle) {
        return [flow = QPointer<DownloadFlow>(this), handle = std::move(handle)](Value value) {
            if (flow) {
                handle(std::move(value));
            }
        };
    }

    MainWindow& window_;
    AppState& state_;
    // The cookies the last resolution left, handed on to the next one.
    Text feishuCookies_;
    DownloadFlowOptions options_;
    std::shared_ptr<Mailbox> mailbox_;
    bool resolving_ = false;
    bool queryOut_ = false;    // a tick's query has not been answered yet
    bool checking_ = false;    // a check or the report of failures is under way
    bool reporting_ = false;   // failures are being reported
    bool restarting_ = false;  // the engine is being started again
    // What the download was handed to the engine with, so that a new engine gets it again.
    std::optional<ResolvedLink> link_;
    std::vector<HealthFailure> failuresLeft_;
    DownloadWatch watch_;
    EngineWatch engineWatch_;
    ControlFileKeeper controlFile_;
    PackageCheck packageCheck_;
};

}  // namespace corvane
