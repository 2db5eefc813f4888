#pragma once

// The download job: from the start button to the hand-over of a complete package, or to the
// failure display. It holds the job's one phase and decides every step from the events it is
// given (the start, the two timers' firings, the engine's answers, the resolutions, the
// deadlines); what it does goes out through narrow ports, and what the download page shows is
// one view record. It runs on one thread (the window's); every port delivers its answers on
// that thread, and never once the job is gone. Nothing here waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config/file_checksum.h"
#include "core/engine/control_file.h"
#include "core/installer/install_record.h"
#include "core/installer/package_update.h"
#include "core/resolvers/dispatch.h"
#include "core/shell/app_state.h"
#include "core/shell/download_monitor.h"
#include "core/shell/failover_plan.h"
#include "core/text/text.h"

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

// The two window timers the job runs: the progress tick (时钟1) and the check (时钟2).
enum class JobTimer { Tick, Check };

// Time, delays and the window's two timers.
class JobClock {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~JobClock() = default;
    virtual Clock::time_point Now() const = 0;
    // Runs `fire` once after `delay`.
    virtual void After(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // A period (re)starts the timer, 0 stops it. Whoever owns the timers may stop them too.
    virtual void SetPeriod(JobTimer timer, int periodMs) = 0;
    virtual bool Running(JobTimer timer) const = 0;
};

// The engine's calls. Each answer comes later, on the job's thread.
class JobEngine {
  public:
    virtual ~JobEngine() = default;
    // The new task's GID, "" when the engine refused it or did not answer. `paused`: the task
    // is held paused from the start.
    virtual void Add(const ResolvedLink& link, bool paused, std::function<void(Text gid)> done) = 0;
    // The task's state; the snapshot names the GID actually queried (a follow-up's).
    virtual void Query(const Text& gid, std::function<void(StatusSnapshot)> done) = 0;
    // Stops and forgets the task; the GID after following a follow-up.
    virtual void Remove(const Text& gid, std::function<void(Text gid)> done) = 0;
    // Pauses (or, with `resume`, resumes) the task; whether the engine accepted.
    virtual void Pause(const Text& gid, bool resume, std::function<void(bool accepted)> done) = 0;
    // Whether the engine's process still runs.
    virtual bool ProcessRunning() const = 0;
    // Starts the engine again, away from the job's thread; whether it listens.
    virtual void Relaunch(std::function<void(bool launched)> done) = 0;
};

// The share address's resolution, away from the job's thread (it may take as long as the drive
// does); the result comes back on the job's thread.
class JobResolver {
  public:
    virtual ~JobResolver() = default;
    virtual void Resolve(const DownloadRequest& request,
                         std::function<void(DownloadResolution)> done) = 0;
};

// The files of the download directory.
class JobFiles {
  public:
    virtual ~JobFiles() = default;
    // Free space in MiB of the file system that holds `directory`; 0 when unknown.
    virtual std::int64_t FreeSpaceMiB(const Text& directory) = 0;
    virtual void SaveDownloadDirectory(const Text& directory) = 0;
    virtual bool Exists(const Text& path) = 0;
    // The package and its control file go; a file that cannot be deleted stays.
    virtual void RemovePackage(const Text& packagePath) = 0;
    // The size the package's control file records; 0 when there is no whole one.
    virtual std::uint64_t PartialTotal(const Text& packagePath) = 0;
    // Keeps a copy of a whole control file (true once one is kept); puts it back once the
    // engine has let go.
    virtual bool RememberControlFile(const Text& packagePath) = 0;
    // Whether the package's control file is there but not whole (torn by a full disk).
    virtual bool ControlFileTorn(const Text& packagePath) = 0;
    virtual void RestoreControlFile(const Text& packagePath) = 0;
    virtual void MarkIncomplete(const Text& packagePath) = 0;
    virtual void RemoveTorrentLeftovers(const Text& directory, const Text& torrentName,
                                        const Text& packageName) = 0;
    // Digests the package away from the job's thread; `progress` in percent, then `done`.
    virtual void CheckPackage(const Text& packagePath, const FileChecksum& checksum,
                              std::function<void(int percent)> progress,
                              std::function<void(bool matches)> done) = 0;
};

// The extraction that follows the download.
class JobExtraction {
  public:
    virtual ~JobExtraction() = default;
    // False when nothing was started.
    virtual bool Start(const Text& packagePath, const Text& installDir, std::uint64_t totalBytes,
                       const ResolvedLink& link) = 0;
    virtual bool Started() const = 0;
    // Every [from, to) range of the package the engine has on disk.
    virtual void Advance(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& onDisk) = 0;
    virtual void Complete() = 0;
    // Ends the extraction and drops what it wrote; never waits for it.
    virtual void Stop() = 0;
};

// What the install folder holds, as a start finds it.
struct InstalledView {
    RecordState state = RecordState::Missing;
    InstallRecord record;
    std::string error;  // why the record is invalid
    // The files missing, or not as recorded, by their place in the record's list: a record of
    // a hundred thousand missing files costs no second copy of their names.
    std::vector<std::uint32_t> damaged;
};

// The installation already in the install folder.
class JobInstallation {
  public:
    virtual ~JobInstallation() = default;
    // Finishes an update a stop interrupted, reads the record and checks the files it lists
    // (sizes; the contents of files whose time changed).
    virtual InstalledView Look(const Text& installDir) = 0;
    // Runs the update away from the job's thread; progress and the outcome come back on it.
    virtual void Update(const UpdateRequest& request, std::function<void(UpdateProgress)> progress,
                        std::function<void(UpdateOutcome)> done) = 0;
};

// The record and files of `installDir` (a GBK text) on the real file system.
InstalledView LookAtInstallation(const Text& installDir);

// What the download page shows while the job runs.
struct JobView {
    int progress = 0;
    Text detail;   // 标签EX6
    Text status;   // 标签EX10
    Text swarm;    // 标签P2P; hidden when empty
    Text caption;  // the window's title; "" leaves it
    bool pauseVisible = false;
    bool pauseEnabled = true;
    bool pauseResumes = false;  // the button reads "继续" rather than "暂停"
};

// The window's side: it renders the view and carries out the steps only a window can.
class JobHost {
  public:
    virtual ~JobHost() = default;
    virtual void Show(const JobView& view) = 0;
    virtual void ShowPage(int page) = 0;
    // The package is complete at the start: the installation.
    virtual void Install() = 0;
    // The download has completed: the installation, or the offer to install.
    virtual void Downloaded() = 0;
    // The failure panel with `detail`.
    virtual void ShowFailure(const Text& detail) = 0;
    virtual void OpenWebPage() = 0;
    // The status line now says the job switches to another source.
    virtual void SwitchingShown(const Text& status) = 0;
    // The installation is the server's package (updated or already current): the finished
    // page, with `status` on it. Nothing is installed.
    virtual void ShowInstalled(const Text& status) { (void)status; }
    // What the package's server said of it, for the record the installation will leave.
    virtual void Probed(const PackageIdentity& identity) { (void)identity; }
};

// The job's record for support: one line per step and decision. The job writes no secret
// into it: no token, cookie or query string, addresses only as scheme://host/path.
class JobLog {
  public:
    virtual ~JobLog() = default;
    virtual void Note(const std::string& line) = 0;
};

struct JobPorts {
    JobClock& clock;
    JobEngine& engine;
    JobResolver& resolver;
    JobFiles& files;
    JobExtraction& extraction;
    JobHost& host;
    JobLog* log = nullptr;  // none: nothing is recorded
    // Without it, an installation already there is not looked at: the package is downloaded
    // and installed whole.
    JobInstallation* installation = nullptr;
};

// The status line while an update runs: what it fetches against the whole package.
Text UpdatingText(std::uint64_t toFetch, std::uint64_t packageSize);
// The status line once the installation is found current, and once updated.
Text CurrentText();
Text UpdatedText();

struct JobTimings {
    int tickPeriodMs = 1000;      // 时钟1: the progress display; 时钟2's later checks too
    int checkDelayMs = 15000;     // 时钟2: the one-time check after the start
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

class DownloadJob {
    using Clock = JobClock::Clock;

  public:
    DownloadJob(JobPorts ports, JobTimings timings = {});
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    // The start button: the package into `downloadDir`, installed into `installDir`. A press
    // while a resolution, the hand-over or a package check runs does nothing.
    void Start(const JobContext& context, const Text& downloadDir, const Text& installDir);
    // 时钟1 and 时钟2 fired.
    void Tick();
    void Check();
    // The pause button.
    void TogglePause();

    JobPhase Phase() const { return phase_; }
    // Whether a press of the start button would be ignored now.
    bool Busy() const;
    bool Paused() const { return heldPaused_; }
    const Text& Gid() const { return gid_; }
    std::int64_t FreeSpaceMiB() const { return freeSpaceMiB_; }
    const JobView& View() const { return view_; }

  private:
    bool HasTask() const { return link_.has_value() && !gid_.empty(); }
    bool Downloading() const;
    Text PackagePath() const;
    void Render();
    void SetPhase(JobPhase phase);

    void FinishStart(DownloadResolution resolution);
    void Added(Text gid);
    void StartTimers();
    void ShowTick(const StatusSnapshot& snapshot);
    void AskAgainSoon(int queries);
    void ScheduleEndQuery(std::uint64_t round);
    // Until the engine's control file is first kept, it is looked for often: a disk that fills
    // within the first second would otherwise leave nothing to put back.
    void WatchControlFile(std::uint64_t job, int looksLeft);
    void DropTornControlFile();
    void EndQuery(std::uint64_t round);
    void WatchEngine();
    void RestartEngine();
    void EngineRestarted(bool launched);
    void FollowWithExtraction(const StatusSnapshot& snapshot);
    // While an extraction follows the download, the engine is asked what is on disk more
    // often than the display's tick: a decoder waiting for bytes the engine has would
    // otherwise idle for the rest of the period.
    void ScheduleFollowQuery(std::uint64_t job);
    void FollowQuery(std::uint64_t job);
    void Checked(const StatusSnapshot& snapshot);
    void Report(std::vector<HealthFailure> failures);
    void ReportNextFailure();
    void ShowFailure(const HealthFailure& failure);
    // Whether the failure's display removes the package: not when a slow server's failure
    // leaves a package that a whole control file lets the next start resume.
    bool DeletesPackage(const HealthFailure& failure);
    void PauseAnswered(bool resumed, const Text& gid, bool accepted);
    void ShowPauseButton();
    void PackageChecked(bool matches);
    // Whether the start ends here: the installation is current and whole.
    bool LookAtInstallation();
    void StartUpdate(DownloadResolution resolution);
    void UpdateProgressed(std::uint64_t update, const UpdateProgress& progress);
    void UpdateEnded(std::uint64_t update, DownloadResolution resolution, UpdateOutcome outcome);
    void ShowInstalled(const Text& status);
    void ResolveCurrentSource();
    void SourceResolved(std::uint64_t resolution, DownloadResolution result);
    void ResolutionOverdue(std::uint64_t resolution);
    bool FailOver(SourceFailure failure, bool deletePackage);
    void LeaveSource(bool deletePackage);
    bool CheckNewSize(const StatusSnapshot& snapshot);
    void StartOver();
    // An engine failure a new address or a short wait may cure: true when the job takes it on.
    bool Recover(const StatusSnapshot& snapshot, const HealthFailure& failure);
    void ResolveAgain();
    void WaitForServer();
    void GiveTaskAgain(std::uint64_t job);
    // Takes the task from the engine, keeping its control file whole, and runs `then` after
    // `wait` unless the job has moved on meanwhile.
    void SetTaskAside(std::chrono::milliseconds wait, std::function<void()> then);
    void ShowWaiting();
    // The failure that sent the job to resolve again, shown when no new address comes.
    void ResolvingAgainFailed();
    void Log(const std::string& line);
    // The detail line's end while the job waits for the server: " 剩余：等待服务器… 速度：0Byte".
    static Text WaitingRemainder();

    JobPorts ports_;
    JobTimings timings_;
    JobContext context_;
    JobPhase phase_ = JobPhase::Idle;
    JobView view_;
    Text directory_;
    Text installDir_;
    std::int64_t freeSpaceMiB_ = 0;
    Text gid_;
    // What the download was handed to the engine with, so that a new engine gets it again.
    std::optional<ResolvedLink> link_;
    // The cookies the last resolution left, handed on to the next one.
    Text feishuCookies_;

    // The answers still out. A tick's query: ticks never pile up behind a slow engine.
    bool queryOut_ = false;
    bool checkOut_ = false;  // the one-time check's query (or the report) is under way
    bool pauseOut_ = false;
    bool heldPaused_ = false;  // the engine holds the task paused at the user's request
    bool endQueryOut_ = false;
    int endQueriesLeft_ = 0;
    std::uint64_t endQueryRound_ = 0;  // a newer round of end queries replaces the older
    bool followQueryOut_ = false;
    std::uint64_t followingJob_ = 0;  // the job whose follow queries are scheduled
    std::uint64_t job_ = 0;           // counts the timers' starts: a late answer names an older job

    MonitorView shownView_;
    DownloadWatch watch_;
    EngineWatch engineWatch_;
    std::vector<HealthFailure> failuresLeft_;
    // The extraction was tried for this press of the start button; once stopped it is not
    // tried again, and the installation extracts the whole package.
    bool extractionTried_ = false;

    FailoverPlan plan_;
    std::uint64_t resolutions_ = 0;  // resolutions started, so each has a number
    std::uint64_t awaited_ = 0;      // the resolution whose result is awaited; 0: none
    std::uint64_t partialTotal_ = 0;
    bool sizeUnchecked_ = false;
    bool resumedFromEarlierSource_ = false;

    // Resolutions of the current source after its address expired, and when the last began.
    int resolvedAgain_ = 0;
    // The bytes the engine had when the address was last resolved again.
    std::uint64_t resolvedAgainBytes_ = 0;
    std::optional<JobClock::Clock::time_point> lastResolvedAgain_;
    bool resolvingAgain_ = false;
    std::optional<HealthFailure> recoveringFrom_;
    // The outage under way: when it began, the bytes the task had then, the next wait.
    std::optional<JobClock::Clock::time_point> outageSince_;
    std::uint64_t outageBytes_ = 0;
    int outageWaitMs_ = 0;
    // The current source's task has had bytes, in this start.
    bool hadBytes_ = false;
    // The installation found at the start, to be updated once the source is resolved.
    std::optional<InstalledView> installed_;
    std::uint64_t updates_ = 0;  // updates started: a late answer names an older one
    Clock::time_point updateStarted_{};
};

}  // namespace corvane
