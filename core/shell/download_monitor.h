#pragma once

// What the download page shows while the engine downloads, and the checks on the way: the
// one 15 seconds in, and the later ones that look for a download that stopped moving. The
// download job asks the engine and hands the answers to these functions; the texts and
// decisions are made here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/engine_client.h"
#include "core/text/text.h"

namespace corvane {

// One tick of the progress display.
struct MonitorView {
    bool stopTicking = false;  // the task failed, or it is complete
    int progress = 0;          // the progress bar, 0 to 100
    Text detail;               // "512KB/1MB 剩余：0:0:2 速度：256KB"
    Text status;               // "50%", or "正在整合安装包" at 100 %
    Text caption;              // "已下载50%"
    bool full = false;         // 100 % or complete: the checks are no longer needed
    bool complete = false;     // hand over to the installation
    // For a torrent's task: its name and the peer form of the connections ("demo.7z  连接数;3
    // 供种数;1"); "" for any other task, which shows no such line.
    Text swarm;
    // The numbers behind the texts, for the checks that judge what the display shows.
    bool shown = false;            // a tick has shown the download
    std::uint64_t shownTotal = 0;  // the size the detail line shows; 0: unknown
    std::uint64_t shownSpeed = 0;  // the speed it shows
    bool paused = false;           // it shows the download paused
};

// What the status line says while a magnet link's task fetches the torrent from the swarm.
Text FetchingMetadataText();

MonitorView MonitorTickView(const StatusSnapshot& snapshot);

// Whether the engine reports the task as paused.
bool TaskPaused(const StatusSnapshot& snapshot);

// Whether the engine reports the task as complete: the package goes to the installation.
bool TaskComplete(const StatusSnapshot& snapshot);

// How often the window asks the engine again between two ticks once the end of the download is
// near: the hand-over then follows the completion by about this much instead of by up to a
// whole tick.
inline constexpr std::chrono::milliseconds kEndQueryInterval{50};
// How often the engine is asked what is on disk while an extraction follows the download.
inline constexpr std::chrono::milliseconds kFollowQueryInterval{200};

// How many extra queries the window makes after a tick's snapshot, kEndQueryInterval apart, so
// that the completion is seen soon after it happens (0: none, the next tick will do). They are
// made while the engine downloads and either has every byte (it is still closing the file or
// checking its checksum) or has still to come no more than twice its current speed brings in
// one tick `period`: the speed may rise before the next tick. They cover one period; the next
// tick decides afresh. A task of unknown size, or with no speed measured, gets none.
int EndQueries(const StatusSnapshot& snapshot, std::chrono::milliseconds period);

// The tick's view given the one shown before it. A paused task shows its sizes with the speed
// "0Byte" and the time left "已暂停" (the engine goes on reporting the last speed it measured);
// one the engine has not opened yet (an engine started again got it paused) reports no sizes,
// and the sizes, bar and percentage shown stay.
MonitorView MonitorTickView(const StatusSnapshot& snapshot, const MonitorView& shown);

// The one-time check's inputs: a fresh query's numbers and what the display shows.
struct HealthInputs {
    std::uint64_t totalLength = 0;      // of a fresh query, bytes
    std::uint64_t completedLength = 0;  // of the same query, bytes
    std::int64_t freeSpaceMiB = 0;      // of the download directory, measured at the start
    MonitorView shown;                  // what the last tick showed
    bool onDownloadPage = true;         // the wizard shows the download page
    bool installing = false;            // the installation has taken over the status line
    Text documentId;
    Text shareAddress;
    // Of the same query: a magnet link's task still fetching the torrent, and how many peers
    // it has. Without a single peer the swarm is stalled, not of unknown size.
    bool fetchingMetadata = false;
    std::uint64_t connections = 0;
};

struct HealthFailure {
    enum class Kind {
        NoSpace,
        StalledResume,
        UnknownSize,
        EngineError,
        Stalled,
        EngineLost,
        ChecksumMismatch
    };
    Kind kind;
    Text detail;               // for the panel's edit box
    Text status;               // for the status line; "" leaves it as it is
    bool deletePackage;        // the package and its ".aria2" control file go
    bool backToDirectoryPage;  // the user picks another directory
    bool openWebPage;
};

// The failures the check finds, in the order they are handled (none when all is well). The
// space check weighs the free space against what is still to come (total minus completed), so
// a resumed download is never refused the room it already holds.
std::vector<HealthFailure> HealthCheckFailures(const HealthInputs& inputs);

// The failure a tick's snapshot shows: the engine reports the task in error (a full disk, a
// server that failed all its tries, a checksum that does not match). Its error text is shown;
// the partial package and its control file stay for the next start. A checksum that does not
// match gives ChecksumFailure instead. None otherwise.
std::optional<HealthFailure> EngineFailure(const StatusSnapshot& snapshot, const Text& documentId);

// What an engine failure comes from, read from its error code, the HTTP status its message
// names and the message itself.
enum class EngineCause {
    NoCode,       // the engine gave no code
    Expired,      // the server refused the address (HTTP 403 or 410): a drive's signed address
                  // has expired
    NotFound,     // the server no longer knows the address (HTTP 404)
    Unreachable,  // no connection could be made, or it was cut (refused, reset)
    TimedOut,     // the server did not answer in time
    ServerError,  // the server failed (HTTP 5xx)
    DiskFull,
    Checksum,
    BadMagnet,
    Other,  // anything else the engine's code says
};

EngineCause EngineFailureCause(const StatusSnapshot& snapshot);

// Whether the cause is a brief outage of the server, which a later try may well ride through.
bool OutageCause(EngineCause cause);

// Whether a new address may cure the failure: the server refused the address or no longer
// knows it, or answered with an HTTP error the engine names no status for (it ran out of
// addresses after such answers).
bool AddressRefused(const StatusSnapshot& snapshot);

// The hint an engine failure's display gives: the cause in the user's words, with the HTTP
// status where the server gave one. "未知错误" only when the engine gave no code.
Text EngineFailureHint(const StatusSnapshot& snapshot);

// The engine's error code for a magnet link it cannot read.
inline constexpr int kBadMagnetErrorCode = 27;

// The display of a magnet link the engine refused to take (no hash, or one it cannot read): its
// error for a malformed magnet link, shown as any engine error; nothing was written.
HealthFailure MagnetRefusedFailure(const Text& documentId);

// The engine's error code for a download whose bytes do not match the checksum it was given.
inline constexpr int kChecksumErrorCode = 32;

// The display of a package that does not match its checksum: the package and its control file
// go, so that the wrong bytes are never installed. An engine error of kChecksumErrorCode gives
// this display too.
HealthFailure ChecksumFailure(const Text& documentId);

// The display of a download that stopped moving: the stalled texts, the files kept so that a
// later start resumes.
HealthFailure StalledFailure(const Text& documentId);

// Follows one download between the checks: when its bytes last grew, and whether the one-time
// check has run. Times come from the caller, so tests choose them.
class DownloadWatch {
  public:
    using Clock = std::chrono::steady_clock;

    explicit DownloadWatch(std::chrono::milliseconds stallLimit = std::chrono::seconds(60))
        : stallLimit_(stallLimit) {}

    // The download was handed to the engine at `now`.
    void Start(Clock::time_point now);
    // A tick's snapshot at `now`: a completed length beyond any seen before is progress.
    void Observe(const StatusSnapshot& snapshot, Clock::time_point now);
    // True the first time it is asked after Start: the one-time checks run then; the later
    // checks run on every call after it.
    bool TakeFirstCheck();
    // The later check at `now`: the stalled failure once no byte has come for the limit.
    std::optional<HealthFailure> LaterFailure(Clock::time_point now, const Text& documentId) const;

    // The user paused the download: no check finds it stalled until it is resumed.
    void Pause();
    // Resumed at `now`: the stall limit counts from here, the paused time not at all.
    void Resume(Clock::time_point now);
    bool Paused() const { return paused_; }
    // Whether the one-time check is still to run.
    bool FirstCheckPending() const { return !firstCheckDone_; }
    // The one-time check could not judge the download (it was paused meanwhile): it runs again
    // at the next TakeFirstCheck.
    void FirstCheckAgain() { firstCheckDone_ = false; }

  private:
    std::chrono::milliseconds stallLimit_;
    Clock::time_point lastProgress_{};
    std::int64_t mostCompleted_ = -1;
    bool firstCheckDone_ = false;
    bool paused_ = false;
};

// The display of a download whose engine was lost twice (or could not be started again): the
// failure texts; the files stay, so that a later start resumes.
HealthFailure EngineLostFailure(const Text& documentId);

// Whether a snapshot is the engine's answer (an error reply included): a query that reached no
// engine, or none that is ours, has none.
bool EngineAnswered(const StatusSnapshot& snapshot);

// Watches the engine while it downloads: an engine whose process has ended, or that has
// answered nothing for the silence limit, is lost. The first loss in a job is met with a
// restart; the next one ends the job. Times come from the caller, so tests choose them.
class EngineWatch {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Action { None, Restart, GiveUp };

    explicit EngineWatch(std::chrono::milliseconds silenceLimit = std::chrono::seconds(10),
                         int restartsAllowed = 1)
        : silenceLimit_(silenceLimit), restartsAllowed_(restartsAllowed) {}

    // A job starts at `now`: the engine has its full allowance of restarts again.
    void Start(Clock::time_point now);
    // The engine answered a query at `now`.
    void Answered(Clock::time_point now);
    // A check at `now`: what to do given whether the engine's process runs. Restart counts
    // against the job's allowance; while a restart is under way (until Restarted) every check
    // answers None.
    Action Check(bool processRunning, Clock::time_point now);
    // The restarted engine has the download again at `now`; its silence counts from here.
    void Restarted(Clock::time_point now);

  private:
    std::chrono::milliseconds silenceLimit_;
    int restartsAllowed_;
    int restarts_ = 0;
    bool restarting_ = false;
    Clock::time_point lastAnswer_{};
};

// A torrent of several files keeps its control file under the torrent's name, not beside the
// package: while it downloads, an empty file of the package's control file name (when there
// is none) tells a later start that the package is not complete.
void MarkPackageIncomplete(const Text& packagePath);

// What a torrent of several files leaves once its package is complete: the engine's control
// file under the torrent's name (kept, as the other files were not fetched), the torrent's
// folder emptied of the files not fetched, and the package's empty stand-in control file.
// They go; a file in the folder stays, and so does the folder holding it. A torrent name that
// is not a plain file name is not touched.
void RemoveTorrentLeftovers(const Text& directory, const Text& torrentName,
                            const Text& packageName);

// Whether `directory` + `fileName` is a finished download: the file exists and the engine's
// control file beside it (+ ".aria2") does not. The directory may lack its trailing "/".
bool PackageComplete(const Text& directory, const Text& fileName);

}  // namespace corvane
