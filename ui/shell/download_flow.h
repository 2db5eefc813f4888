#pragma once

// The window side of a download: the start button's command and the handlers of the two
// monitor timers. Which resolver, which link, which texts and which failures are decided in
// core; this class reads the controls, asks the window's engine worker and writes the answers
// back when they arrive, so the window never waits on the engine.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/engine/control_file.h"
#include "core/resolvers/dispatch.h"
#include "core/shell/download_monitor.h"
#include "core/shell/failover_plan.h"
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
    // Whether the pause button is offered while the engine has the task.
    bool pausable = true;
    // Told the status line once it says the job switches to another source (the unattended
    // mode takes its picture then); nothing when not given.
    std::function<void(const Text& status)> switchingShown;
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

    // The pause button: pauses the engine's task, or resumes the paused one. The button reads
    // "继续" once the engine has paused the task and "暂停" once it has resumed it; a click
    // while the engine's answer is out, or while no task runs, does nothing.
    void TogglePause();
    bool Paused() const { return paused_; }

  private:
    struct Mailbox;
    // The rest of StartDownload once the share address is resolved.
    void FinishStart(DownloadResolution resolution);
    void StartTimers();
    void StartTimersUnlessRefused();
    void ShowTick(const StatusSnapshot& snapshot);
    // Near the end of the download the engine is asked again between the ticks; only an answer
    // that the task is complete is shown (and handed over), so the display keeps its rhythm.
    void AskAgainSoon(int queries);
    void EndQuery();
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
    // Starts the extraction that follows the download once the engine knows the package's
    // size, and tells it how far the package is on disk.
    void FollowWithExtraction(const StatusSnapshot& snapshot);
    void Check(const StatusSnapshot& snapshot);
    // Stops the display and reports `failures` one after the other; 时钟2 stops once the last
    // is shown.
    void Report(std::vector<HealthFailure> failures);
    // Reports the first failure still to report (the task is removed first, and the rest
    // waits for the engine's answer), or ends the report when none is left.
    void ReportNextFailure();
    void ShowFailure(const HealthFailure& failure);
    Text DownloadDirectory() const;
    void PauseAnswered(bool resumed, const Text& gid, bool accepted);
    // The pause button as the job stands: shown while the engine has the task, usable while no
    // answer is out and the engine is not being started again.
    void ShowPauseButton();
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
    bool downloading_ = false;  // the engine has the task, neither complete nor failed
    bool paused_ = false;       // the engine paused the task at our request
    bool pauseOut_ = false;     // a pause or resume has not been answered yet
    MonitorView shownView_;     // what the last tick showed
    QTimer endQueries_;         // the queries between the ticks near the end
    int endQueriesLeft_ = 0;
    bool endQueryOut_ = false;  // one of them has not been answered yet
    std::uint64_t job_ = 0;     // counts the timers' starts: a late answer names an older job
    // The extraction that follows the download was tried for this press of the start button;
    // once stopped it is not tried again, and the installation extracts the whole package.
    bool extractionTried_ = false;

    // Moving to another source when one fails.

    // Resolves the plan's current source on a worker thread of its own, under the resolution
    // deadline; the status line names the source once it takes longer than a moment.
    void ResolveCurrentSource();
    // A resolution's result, on this thread: dropped unless it is the one awaited.
    void SourceResolved(std::uint64_t resolution, DownloadResolution result);
    // The awaited resolution passed its deadline: the source has failed.
    void ResolutionOverdue(std::uint64_t resolution);
    // Moves to the next source when another can cure `failure` and one is left: the engine
    // forgets the task, the partial files are judged, the next source is resolved. False
    // leaves the failure to the failure display.
    bool FailOver(SourceFailure failure, bool deletePackage);
    void LeaveSource(bool deletePackage);
    // After a move: once the engine knows the new source's size, a partial package of
    // another size is dropped and the download starts over. False when it starts over.
    bool CheckNewSize(const StatusSnapshot& snapshot);
    void StartOver();

    FailoverPlan plan_;
    std::uint64_t resolutions_ = 0;   // resolutions started, so each has a number
    std::uint64_t awaited_ = 0;       // the resolution whose result is awaited; 0: none
    std::uint64_t partialTotal_ = 0;  // the partial package's size at the last move
    bool sizeUnchecked_ = false;      // the new source's size is still to compare with it
    // The task took up a partial package another source had begun.
    bool resumedFromEarlierSource_ = false;
    PackageCheck packageCheck_;
};

}  // namespace corvane
