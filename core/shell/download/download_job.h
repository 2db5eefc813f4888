#pragma once

// The download job: from the start button to the hand-over of a complete package, or to the
// failure display. It holds the job's one phase and decides every step from the events it is
// given (the start, the two timers' firings, the pause button, the engine's answers); what it
// does goes out through its ports, and what the download page shows is one view record. Its
// parts each keep one concern: the source's session, the engine's queries, the engine's
// supervision, the address's resolution, the health check and the update. It runs on one
// thread (the window's). Nothing here waits.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/shell/app_state.h"
#include "core/shell/download/address_resolution.h"
#include "core/shell/download/engine_poller.h"
#include "core/shell/download/engine_supervisor.h"
#include "core/shell/download/failover_plan.h"
#include "core/shell/download/health_check.h"
#include "core/shell/download/job_notes.h"
#include "core/shell/download/job_ports.h"
#include "core/shell/download/source_session.h"
#include "core/shell/download/update_step.h"

namespace corvane {

enum class JobPhase {
    Idle,              // nothing asked yet
    CheckingPackage,   // a complete package is digested against the document's checksum
    Resolving,         // the first source's share address is being resolved
    HandingOver,       // the engine is being given the task (or given it again)
    Downloading,       // the engine has the task (or, without an address, the job watches)
    Paused,            // the engine holds the task paused at the user's request
    RestartingEngine,  // the lost engine is being started again
    SwitchingSource,   // the job moves to the next source
    ResolvingAgain,    // the source's address expired: it is resolved again for the same task
    WaitingForServer,  // the server is briefly gone: the task is given again after a wait
    Updating,          // the installed package is being brought to the server's version
    Failed,            // the failure display is (being) shown
    Complete,          // the package went to the installation (or the installation is current)
};

struct JobTimings {
    int tickPeriodMs = 1000;      // the progress tick; the later health checks too
    int checkDelayMs = 15000;     // the one-time health check after the start
    int stallLimitMs = 60000;     // no byte for this long: the download has stalled
    int engineSilenceMs = 10000;  // no answer for this long: the engine is lost
    bool pausable = true;         // whether the pause button is offered
    // An address that expired mid-download is resolved again at most this often per source,
    // this far apart at least.
    int resolveAgainLimit = 3;
    int resolveAgainSpacingMs = 5000;
    // A server gone mid-download is given this long to come back, the task handed to the
    // engine again after waits that start at the first and double.
    int outageLimitMs = 60000;
    int outageFirstWaitMs = 1000;
};

// What the job needs of the program's state: read at each start, never kept.
struct JobContext {
    const Settings* settings = nullptr;
    const RemoteConfig* remote = nullptr;
    Text packageFileName;
    Text documentId;
};

// What the job hears from outside it: the user's presses and the two timers' firings.
struct StartPressed {  // the package into `downloadDir`, installed into `installDir`
    JobContext context;
    Text downloadDir;
    Text installDir;
};
struct TickFired {};
struct CheckFired {};
struct PausePressed {};
// Whether a completed download goes to the installation at once (the default) or is offered
// to the user; the user may change it until the download completes.
struct InstallChoice {
    bool installWhenDownloaded = true;
};
using JobEvent = std::variant<StartPressed, TickFired, CheckFired, PausePressed, InstallChoice>;

// The message that offers the installation of a downloaded package the user installs when
// ready.
Text DownloadedText();

class DownloadJob : private PollerClient, private SupervisorClient {
  public:
    DownloadJob(JobPorts ports, JobTimings timings = {});
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    // The one way in for what happens outside the job. A press of the start button while a
    // resolution, the hand-over or a package check runs does nothing.
    void Handle(const JobEvent& event);

    JobPhase Phase() const { return phase_; }
    // Whether a press of the start button would be ignored now.
    bool Busy() const;
    bool Paused() const { return HeldPaused(); }
    const Text& Gid() const { return gid_; }
    std::int64_t FreeSpaceMiB() const { return freeSpaceMiB_; }
    const JobView& View() const { return view_; }
    // The download folder of the last start, and the package's path in it.
    const Text& Directory() const { return directory_; }
    Text PackagePath() const;

  private:
    // PollerClient and SupervisorClient
    std::uint64_t Run() const override { return run_; }
    const Text& Task() const override { return gid_; }
    bool Downloading() const override { return phase_ == JobPhase::Downloading; }
    bool Pausing() const override { return pauseOut_; }
    bool Following() const override;
    void Shown(const StatusSnapshot& snapshot) override;
    void OnDisk(const StatusSnapshot& snapshot) override;
    bool Restarting() const override { return phase_ == JobPhase::RestartingEngine; }
    bool HeldPaused() const override;
    void RestartBegun() override;
    void EngineLost() override;
    void TaskBack(Text gid) override;

    void Start(const JobContext& context, const Text& downloadDir, const Text& installDir);
    void Tick();
    void Check();
    void TogglePause();

    bool HasTask() const { return link_.has_value() && !gid_.empty(); }
    // Whether the engine has the task, downloading or paused.
    bool Holding() const;
    void Render();
    void SetPhase(JobPhase phase);
    // The engine's task is left behind: its answers are dropped, the timers stop.
    void LeaveTask(JobPhase next);

    // The start's steps, from the package already there to the hand-over.
    bool StartFromPackage();
    void DropTornControlFile();
    void PackageChecked(bool matches);
    void ResolveCurrentSource();
    void SourceResolved(DownloadResolution result);
    void ResolutionOverdue();
    void FinishStart(DownloadResolution resolution);
    void Added(Text gid);
    void StartTimers();
    void WatchControlFile(std::uint64_t run, int looksLeft);
    void Completed(const StatusSnapshot& snapshot);
    void EngineFailed(const StatusSnapshot& snapshot, const HealthFailure& failure);
    void FollowWithExtraction(const StatusSnapshot& snapshot);
    void Checked(const StatusSnapshot& snapshot);
    void PauseAnswered(bool resumed, const Text& gid, bool accepted);
    void ShowPauseButton();

    // The failure display, one failure after the other once the engine has let go.
    void Report(std::vector<HealthFailure> failures);
    void ReportNextFailure();
    void ShowFailure(const HealthFailure& failure);
    // Whether the failure's display removes the package: not when a slow server's failure
    // leaves a package that a whole control file lets the next start resume.
    bool DeletesPackage(const HealthFailure& failure);

    // Moves to another source, or starts this one's download over.
    bool FailOver(SourceFailure failure, bool deletePackage);
    void LeaveSource(bool deletePackage);
    void StartOver();

    // The recoveries from an engine failure that need not end the download.
    bool Recover(const StatusSnapshot& snapshot, const HealthFailure& failure);
    void ResolveAgain();
    void ResolvingAgainFailed();
    void WaitForServer();
    void GiveTaskAgain(std::uint64_t run);
    // Takes the task from the engine, keeping its control file whole, and runs `then` after
    // `wait` unless the job has moved on meanwhile.
    void SetTaskAside(std::chrono::milliseconds wait, std::function<void()> then);
    void ShowWaiting();

    // The installation already there: its update, and the finished page.
    void StartUpdate(DownloadResolution resolution);
    void UpdateProgressed(const UpdateProgress& progress, double seconds);
    void UpdateEnded(DownloadResolution resolution, UpdateOutcome outcome);
    void ShowInstalled(const Text& status);

    JobPorts ports_;
    JobTimings timings_;
    JobNotes notes_;
    JobContext context_;
    JobPhase phase_ = JobPhase::Idle;
    JobView view_;
    Text directory_;
    Text installDir_;
    std::int64_t freeSpaceMiB_ = 0;
    bool installWhenDownloaded_ = true;
    Text gid_;
    // What the download was handed to the engine with, so that a new engine gets it again.
    std::optional<ResolvedLink> link_;
    // The cookies the last resolution left, handed on to the next one.
    Text resolverCookies_;
    // Changes whenever the task is handed over or left: a late answer names an older run.
    std::uint64_t run_ = 0;

    bool checkOut_ = false;  // the one-time check's query (or the report) is under way
    bool pauseOut_ = false;
    // The task was paused when the engine was lost: the new engine gets it paused.
    bool pausedAtRestart_ = false;
    MonitorView shownView_;
    DownloadWatch watch_;
    std::vector<HealthFailure> failuresLeft_;
    // The extraction was tried for this press of the start button; once stopped it is not
    // tried again, and the installation extracts the whole package.
    bool extractionTried_ = false;

    FailoverPlan plan_;
    SourceSession session_;
    RecoveryLimits limits_;
    std::optional<HealthFailure> recoveringFrom_;

    EnginePoller poller_;
    EngineSupervisor supervisor_;
    AddressResolution resolution_;
    UpdateStep update_;
};

}  // namespace corvane
