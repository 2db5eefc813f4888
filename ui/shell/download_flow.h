#pragma once

// The window side of a download: the start button's command and the handlers of the two
// monitor timers. Which resolver, which link, which texts and which failures are decided in
// core; this class reads the controls, makes the engine calls and writes the answers back.

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/engine/control_file.h"
#include "core/resolvers/dispatch.h"
#include "core/shell/download_monitor.h"
#include "core/text/text.h"
#include "ui/shell/main_window.h"

namespace corvane {

struct DownloadFlowOptions {
    int tickPeriodMs = 1000;   // 时钟1: the progress display; 时钟2's later checks too
    int checkDelayMs = 15000;  // 时钟2: the one-time check after the start
    int stallLimitMs = 60000;  // no byte for this long: the download has stalled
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
    // the share address on a worker thread, whose result is handed to the engine on this
    // thread before the two timers start. A press while a resolution runs does nothing.
    void StartDownload();
    bool Resolving() const { return resolving_; }

    // 时钟1: one query of the task and the progress display; at completion the hand-over.
    void MonitorTick();
    // 时钟2: first the check for free space, a stalled resume and an unknown size; then, at
    // the tick's period, the check for a download that stopped moving.
    void HealthCheck();

  private:
    struct Mailbox;

    // Resolves `request` on a worker thread of its own; throws std::system_error when no
    // thread can be started.
    void Resolve(const DownloadRequest& request);
    // The rest of StartDownload once the share address is resolved.
    void FinishStart(DownloadResolution resolution);
    void HandOver();
    void ReportFailure(const HealthFailure& failure);
    Text DownloadDirectory() const;

    MainWindow& window_;
    AppState& state_;
    // The cookies the last resolution left, handed on to the next one.
    Text feishuCookies_;
    DownloadFlowOptions options_;
    std::shared_ptr<Mailbox> mailbox_;
    bool resolving_ = false;
    DownloadWatch watch_;
    ControlFileKeeper controlFile_;
};

}  // namespace corvane
