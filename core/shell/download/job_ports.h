#pragma once

// The download job's ports, each for what it serves: time, the engine, the resolution of a
// share address, the package's files, the engine's control file, the package's digest, the
// extraction that follows the download, the installation already there, the window and the
// support log. Every port delivers its answers on the job's thread, and never once the job is
// gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/file_checksum.h"
#include "core/engine/engine_client.h"
#include "core/installer/install_record.h"
#include "core/installer/package_update.h"
#include "core/resolvers/dispatch.h"
#include "core/text/text.h"

namespace corvane {

// The job's two periodic timers: the progress tick, and the health check (once after its
// delay, then at the tick's period).
enum class JobTimer { Tick, Check };

// Time, delays and the two timers.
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

// The package's files in the download directory.
class PackageFiles {
  public:
    virtual ~PackageFiles() = default;
    // Free space in MiB of the file system that holds `directory`; 0 when unknown.
    virtual std::int64_t FreeSpaceMiB(const Text& directory) = 0;
    // The directory is remembered for the next run.
    virtual void SaveDownloadDirectory(const Text& directory) = 0;
    virtual bool Exists(const Text& path) = 0;
    // The package and its control file go; a file that cannot be deleted stays.
    virtual void RemovePackage(const Text& packagePath) = 0;
    virtual void MarkIncomplete(const Text& packagePath) = 0;
    virtual void RemoveTorrentLeftovers(const Text& directory, const Text& torrentName,
                                        const Text& packageName) = 0;
};

// The engine's control file beside the package, which lets a download resume: the engine
// writes it, and a full disk may tear it.
class ControlFiles {
  public:
    virtual ~ControlFiles() = default;
    // The size the package's control file records; 0 when there is no whole one.
    virtual std::uint64_t PartialTotal(const Text& packagePath) = 0;
    // Keeps a copy of a whole control file (true once one is kept).
    virtual bool Remember(const Text& packagePath) = 0;
    // Whether the package's control file is there but not whole (torn by a full disk).
    virtual bool Torn(const Text& packagePath) = 0;
    // Puts the kept copy back once the engine has let go.
    virtual void Restore(const Text& packagePath) = 0;
};

// The digest of a package already in the download directory.
class PackageDigest {
  public:
    virtual ~PackageDigest() = default;
    // Digests the package away from the job's thread; `progress` in percent, then `done`.
    virtual void Check(const Text& packagePath, const FileChecksum& checksum,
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
    // Why an update a stop interrupted could not be finished; "" when none was, or it was.
    std::string unfinishedUpdate;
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

// What the download page shows while the job runs.
struct JobView {
    int progress = 0;
    Text detail;   // sizes, time left and speed
    Text status;   // the percentage, or what the job does now
    Text swarm;    // a swarm's name and peers; hidden when empty
    Text caption;  // the window's title; "" leaves it
    bool pauseVisible = false;
    bool pauseEnabled = true;
    bool pauseResumes = false;  // the button reads "继续" rather than "暂停"
};

// The pages the job sends the window to.
enum class JobPage {
    Folder,    // the choice of the download folder, for another one
    Progress,  // the download's progress
};

// The window's side: it renders the view and carries out the steps only a window can.
class JobHost {
  public:
    virtual ~JobHost() = default;
    virtual void Show(const JobView& view) = 0;
    virtual void ShowPage(JobPage page) = 0;
    // The package is complete: the installation.
    virtual void Install() = 0;
    // The package is complete and the user installs it when ready: `message` offers that.
    virtual void OfferInstall(const Text& message) = 0;
    // The failure panel with `detail`; `status` is what the status line says with it.
    virtual void ShowFailure(const Text& detail, const Text& status) = 0;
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
    PackageFiles& files;
    ControlFiles& controlFiles;
    PackageDigest& digest;
    JobExtraction& extraction;
    JobHost& host;
    JobLog* log = nullptr;  // none: nothing is recorded
    // Without it, an installation already there is not looked at: the package is downloaded
    // and installed whole.
    JobInstallation* installation = nullptr;
};

}  // namespace corvane
