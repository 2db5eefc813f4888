/*
 * Brings an installed package to the server's version in one chain of steps that share one
 * outcome. The server is probed, the new directory is read into a sparse copy of the package, the
 * directory is compared with the installation's record, the changed ranges are fetched into the
 * same copy, and the files are staged. Only a written journal lets files of the installation
 * change. A step that fails, is stopped or finds nothing to do records its result and ends the
 * chain. Recovery is separate and must run before a new update, which starts by clearing the
 * folder where the journal lies.
 */
#include "core/installer/package_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "archiver/sevenzip_header.h"
#include "core/installer/child_run.h"
#include "core/installer/inside_path.h"
#include "core/installer/record_writer.h"
#include "core/installer/update_extract.h"
#include "core/installer/update_journal.h"
#include "core/installer/update_plan.h"
#include "core/platform/durable_file.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Result = UpdateOutcome::Result;

constexpr std::string_view kUpdateFolderName = "update";
// Its presence in the update's folder decides what RecoverUpdate does: with it the moves are
// finished, without it the staged files are thrown away. Commit writes it and RecoverUpdate looks
// for it under this same name.
constexpr std::string_view kJournalName = "journal.json";
constexpr std::string_view kMirrorName = "package.part";
constexpr std::string_view kStageName = "stage";
constexpr auto kProbeLimit = std::chrono::seconds(30);
constexpr auto kExtractLimit = std::chrono::hours(2);

// Whether a file may be put at `relative` below `root`: no link or file among the folders on
// the way, and no folder where the file goes.
bool PlaceIsFree(const fs::path& root, const std::string& relative, std::string& error) {
    // For "a/b/c.txt" the loop looks at root/a and then root/a/b, and the last check at
    // root/a/b/c.txt itself. A plain file or a link at that last place is accepted, since the move
    // may replace it.
    fs::path at = root;
    const fs::path path(relative);
    const fs::path parent = path.parent_path();
    for (const fs::path& part : parent) {
        at /= part;
        // lstat, not stat: a link to a folder must be seen as a link, or the file would land
        // wherever the link points.
        struct stat info {};
        if (lstat(at.c_str(), &info) != 0) {
            return true;  // made by the move, as a plain folder
        }
        if (!S_ISDIR(info.st_mode)) {
            error = "\"" + relative + "\" would go through " + at.string() +
                    ", which is a link or a file";
            return false;
        }
    }
    struct stat info {};
    if (lstat((root / path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "\"" + relative + "\" would replace a folder";
        return false;
    }
    return true;
}

// Whole mebibytes, rounded down: 1572864 bytes give "1 MiB", and anything below 1048576 gives "0
// MiB".
std::string Megabytes(std::uint64_t bytes) {
    return std::to_string(bytes / 1048576) + " MiB";
}

// One update's run. Each step returns false once the outcome is decided (a failure, a stop, or
// an installation found current), after which the run goes no further.
class PackageUpdater {
  public:
    PackageUpdater(const UpdateRequest& request, const std::atomic<bool>& cancel,
                   const std::function<void(const UpdateProgress&)>& progress)
        : request_(request),
          cancel_(cancel),
          progress_(progress),
          folder_(UpdateFolder(request.installDir)),
          stage_(folder_ / std::string(kStageName)),
          mirrorPath_(folder_ / std::string(kMirrorName)) {}
    // The progress callback made in MakeMirror captures `this`, and mirror_ is a descriptor closed
    // by hand, so a copy would report through the wrong object and close the file twice.
    PackageUpdater(const PackageUpdater&) = delete;
    PackageUpdater& operator=(const PackageUpdater&) = delete;

    // The && chain keeps the order: each step uses what the earlier ones left in the members.
    // After a false the outcome is already set, so it is returned as it stands.
    UpdateOutcome Run() {
        if (Probe() && MakeMirror() && ReadDirectory() && Plan() && FetchChanges() &&
            StageChanges() && Commit()) {
            Decide(Result::Updated, {});
        }
        return outcome_;
    }

  private:
    // Ends the run: whatever was staged goes unless the installation is current or updated.
    bool Decide(Result result, std::string message) {
        if (mirror_ >= 0) {
            close(mirror_);
            mirror_ = -1;
        }
        if (result != Result::Updated && result != Result::Current) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
        outcome_.result = result;
        outcome_.message = std::move(message);
        return false;
    }

    // Only a cancelled fetch counts as the user's stop; any other fault falls back to the whole
    // download.
    bool FetchFailed(FetchFault fault, const std::string& message) {
        return Decide(fault == FetchFault::Cancelled ? Result::Cancelled : Result::WholeDownload,
                      message);
    }

    void Report() {
        if (progress_) {
            progress_(shown_);
        }
    }

    bool Probe();
    bool MakeMirror();
    bool ReadDirectory();
    bool ReadSevenZipHeader(RemoteSource& source, const std::string& first);
    bool Plan();
    bool FetchChanges();
    bool StageChanges();
    bool ExtractSevenZip(const std::vector<std::string>& names);
    bool Commit();

    const UpdateRequest& request_;
    const std::atomic<bool>& cancel_;
    const std::function<void(const UpdateProgress&)>& progress_;
    // Declared before stage_ and mirrorPath_, whose initializers are built from it; members are
    // initialized in the order of declaration.
    const fs::path folder_;
    const fs::path stage_;
    const fs::path mirrorPath_;
    UpdateOutcome outcome_;
    UpdateProgress shown_;
    // -1 while no copy is open; Decide and Commit set it back after closing, so it is closed once.
    int mirror_ = -1;
    FetchOptions options_;
    PackageDirectory directory_;
    std::uint64_t headerOffset_ = 0;
    std::uint64_t directoryBytes_ = 0;
    UpdatePlan plan_;
};

bool PackageUpdater::Probe() {
    const ServerAnswer answer = ProbePackage(request_.package, kProbeLimit);
    // Stored before the fault is looked at, so the outcome carries what the server said even when
    // the probe fails. The digest comes from the request.
    outcome_.identity = answer.identity;
    outcome_.identity.digest = request_.digest;
    if (answer.fault != FetchFault::None) {
        return FetchFailed(answer.fault, answer.error);
    }
    // An unchanged package still goes on when files are damaged: Plan hands the damage list to
    // PlanUpdate so that those files are fetched again.
    if (SameIdentity(request_.record.package, outcome_.identity) && request_.damage.empty()) {
        return Decide(Result::Current, {});
    }
    shown_ = UpdateProgress{0, 0, outcome_.identity.size};
    return true;
}

// The update's folder, made afresh, and the sparse copy of the package the fetched bytes go to.
bool PackageUpdater::MakeMirror() {
    const std::uint64_t size = outcome_.identity.size;
    std::error_code fsError;
    // This also deletes a journal left by an interrupted update, so RecoverUpdate has to run
    // first, or its half-made moves could no longer be finished.
    fs::remove_all(folder_, fsError);
    // Only the parents of the last name are made, so the trailing "/x" is there to have the stage
    // folder itself created.
    if (!MakeParentsInside(request_.installDir,
                           std::string(kRecordFolderName) + "/" + std::string(kUpdateFolderName) +
                               "/" + std::string(kStageName) + "/x",
                           outcome_.message)) {
        return Decide(Result::WholeDownload, outcome_.message);
    }
    mirror_ = open(mirrorPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Gives the copy the package's full length at once, so that fetched bytes lie at the same
    // offsets as in the package. Parts not fetched read as zeros.
    if (mirror_ < 0 || ftruncate(mirror_, static_cast<off_t>(size)) != 0) {
        return Decide(Result::WholeDownload, "cannot make the update's copy of the package");
    }
    options_.connections = request_.connections;
    options_.expected = outcome_.identity;
    options_.cancel = &cancel_;
    // `bytes` counts only the changes' fetch, so the directory's bytes are added: with 2 MiB of
    // directory and 5 MiB of changes so far, 7 MiB are shown.
    options_.progress = [this](std::uint64_t bytes) {
        shown_.fetched = directoryBytes_ + bytes;
        Report();
    };
    return true;
}

// The new version's directory, read by ranged requests into the sparse copy.
bool PackageUpdater::ReadDirectory() {
    const std::uint64_t size = outcome_.identity.size;
    FetchOptions directoryOptions = options_;
    // Directory reads are not reported one by one; their total goes into shown_ once the directory
    // is complete.
    directoryOptions.progress = {};
    RemoteSource source(request_.package, directoryOptions, mirror_);
    std::string error;
    std::string first;
    if (!source.Read(0, std::min<std::uint64_t>(kSevenZipStart, size), first, error)) {
        return FetchFailed(source.Fault(), error);
    }
    // For a zip the package's size stands here; ReadSevenZipHeader replaces it for a 7z.
    headerOffset_ = size;
    if (LooksLikeZip(first)) {
        if (!ReadZipDirectory(source, directory_, error)) {
            // A directory that was fetched but cannot be parsed leaves no fault in the source.
            // Network stands in for it, so that FetchFailed answers WholeDownload.
            return FetchFailed(
                source.Fault() == FetchFault::None ? FetchFault::Network : source.Fault(),
                "the new version's directory cannot be used: " + error);
        }
    } else if (LooksLikeSevenZip(first)) {
        if (!ReadSevenZipHeader(source, first)) {
            return false;
        }
    } else {
        return Decide(Result::WholeDownload, "the package is neither zip nor 7z");
    }
    directoryBytes_ = source.Fetched();
    shown_.fetched = directoryBytes_;
    return true;
}

// Fetches a 7z's header (and the packed bytes of a packed one) into the sparse copy, and lists
// the copy with 7-Zip's program.
bool PackageUpdater::ReadSevenZipHeader(RemoteSource& source, const std::string& first) {
    std::string error;
    SevenZipHeaderBytes header;
    // Keeps the source's reason in `error`, which the ReadFailed case then reports.
    const PackageReader read = [&](std::uint64_t offset, std::uint64_t length, std::string& out) {
        return source.Read(offset, length, out, error);
    };
    switch (FetchSevenZipHeader(first, outcome_.identity.size, read, header)) {
        case HeaderFetch::Lies:
            return Decide(Result::WholeDownload, "the new version's 7z header lies");
        case HeaderFetch::ReadFailed:
            return FetchFailed(source.Fault(), error);
        case HeaderFetch::Fetched:
            break;
    }
    // A packed header begins where its packed bytes do: with those at 9000 and the header at 9800,
    // 9000 is taken.
    headerOffset_ = header.packedHeader ? header.packedRange.first : header.headerOffset;
    if (!ListSevenZip(mirrorPath_, directory_, error)) {
        return Decide(Result::WholeDownload,
                      "the new version's directory cannot be used: " + error);
    }
    return true;
}

bool PackageUpdater::Plan() {
    std::string error;
    const bool planned =
        PlanUpdate(directory_, headerOffset_, request_.record, request_.damage, plan_, error);
    // Set before the result is checked, so the figure is reported even when planning fails.
    outcome_.changedCompressed = plan_.changedCompressed;
    if (!planned) {
        return Decide(Result::WholeDownload, error);
    }
    outcome_.fetched = directoryBytes_;
    if (plan_.changed.empty() && plan_.removes.empty()) {
        // The files are the new version's already (a record made without the server's ETag,
        // or a package packed again unchanged): the record takes the server's identity, so the
        // next start knows it by the one small request.
        if (!WriteInstallRecord(
                request_.installDir,
                RecordFromDirectory(directory_, outcome_.identity, request_.installDir), error)) {
            return Decide(Result::WholeDownload, error);
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        return Decide(Result::Current, {});
    }
    // Merged before the sum, so toFetch counts the ranges that are really requested.
    plan_.ranges = MergeRanges(plan_.ranges);
    for (const ByteRange& range : plan_.ranges) {
        outcome_.toFetch += range.second - range.first;
    }
    outcome_.changedFiles = plan_.changed.size();
    outcome_.removedFiles = plan_.removes.size();
    const std::uint64_t size = outcome_.identity.size;
    // With a worthShare of 0.6 and a 100 MiB package, 61 MiB to fetch gives up the update and 59
    // MiB goes on.
    if (static_cast<double>(outcome_.toFetch) > request_.worthShare * static_cast<double>(size)) {
        return Decide(Result::WholeDownload, "the update would fetch " +
                                                 Megabytes(outcome_.toFetch) + " of a " +
                                                 Megabytes(size) + " package (a solid archive?)");
    }
    shown_.toFetch = outcome_.toFetch;
    Report();
    // Checked before the fetch, so a blocked place costs no download.
    for (const auto& [path, entry] : plan_.changed) {
        (void)entry;
        if (!PlaceIsFree(request_.installDir, path, error)) {
            return Decide(Result::WholeDownload, error);
        }
    }
    return true;
}

bool PackageUpdater::FetchChanges() {
    std::string error;
    FetchFault fault = FetchFault::None;
    // The ranges may be empty, as when an update only removes files; then no request is made.
    if (!plan_.ranges.empty() &&
        !FetchRanges(request_.package, plan_.ranges, mirror_, options_, fault, error)) {
        return FetchFailed(fault, error);
    }
    outcome_.fetched = directoryBytes_ + outcome_.toFetch;
    // Catches a stop that came when there was nothing to fetch, or just as the fetch ended.
    if (cancel_.load()) {
        return Decide(Result::Cancelled, "stopped");
    }
    return true;
}

// Every changed file is extracted into the stage and checked before anything moves.
bool PackageUpdater::StageChanges() {
    std::string error;
    std::vector<std::string> sevenZipNames;
    for (const auto& [path, entry] : plan_.changed) {
        if (!MakeParentsInside(stage_, path, error)) {
            return Decide(Result::WholeDownload, error);
        }
        // An empty entry has no data to extract, so its file is made here for both formats. O_EXCL
        // makes a second file at the same path an error.
        if (entry->size == 0) {
            const int fd = open((stage_ / path).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0) {
                return Decide(Result::WholeDownload, "cannot write " + (stage_ / path).string());
            }
            close(fd);
        } else if (directory_.format == PackageFormat::Zip) {
            if (!ExtractZipEntry(mirror_, *entry, stage_ / path, error)) {
                return Decide(Result::WholeDownload, error);
            }
        } else {
            // Collected so that 7-Zip runs once for all names. The archive's own name is passed,
            // while the later check looks under the plan's path, so both must lead to the same
            // staged file.
            sevenZipNames.push_back(entry->path);
        }
        if (cancel_.load()) {
            return Decide(Result::Cancelled, "stopped");
        }
    }
    return sevenZipNames.empty() || ExtractSevenZip(sevenZipNames);
}

// 7-Zip's program extracts the named entries from the fetched blocks; each changed file must
// then match its CRC32 and size.
bool PackageUpdater::ExtractSevenZip(const std::vector<std::string>& names) {
    std::string error;
    std::string list;
    for (const std::string& name : names) {
        list += name + "\n";
    }
    const fs::path listPath = folder_ / "names.txt";
    if (!WriteFileDurably(listPath, list, error)) {
        return Decide(Result::WholeDownload, error);
    }
    // "-spd" turns off wildcard matching, so a name holding * or ? selects only itself. The names
    // go through a UTF-8 list file, which keeps a long list off the command line.
    const ChildRun run =
        RunChild({"7zz", "x", "-y", "-bd", "-spd", "-snl-", "-scsUTF-8", "-sccUTF-8",
                  "-o" + stage_.string(), mirrorPath_.string(), "@" + listPath.string()},
                 kExtractLimit);
    if (!run.started || run.exitCode != 0) {
        const std::string cause = SevenZipError(run.errors + "\n" + run.output);
        return Decide(Result::WholeDownload,
                      "7-Zip cannot extract the fetched blocks" +
                          (cause.empty() ? std::string(" (a CRC error?)") : ": " + cause));
    }
    // Exit code 0 is not enough: a name that matched nothing would leave no file. Every changed
    // file is checked, the empty ones made by StageChanges included, and a link in a file's place
    // is refused.
    for (const auto& [path, entry] : plan_.changed) {
        std::uint32_t crc = 0;
        std::uint64_t got = 0;
        struct stat info {};
        if (lstat((stage_ / path).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !FileCrc32(stage_ / path, crc, got) || crc != entry->crc32 || got != entry->size) {
            return Decide(Result::WholeDownload,
                          "\"" + path + "\" does not match its CRC32 or size after the fetch");
        }
    }
    return true;
}

// The journal makes the change: from here a stop is finished by the next start.
bool PackageUpdater::Commit() {
    std::string error;
    UpdateJournal journal;
    for (const auto& [path, entry] : plan_.changed) {
        (void)entry;
        journal.moves.push_back(path);
    }
    // Moved out, not copied: plan_.removes is not to be used after this. The outcome's counts were
    // taken in Plan.
    journal.removes = std::move(plan_.removes);
    journal.record = RecordFromDirectory(directory_, outcome_.identity, request_.installDir);
    // Everything needed is staged by now, so the copy goes before the journal is written; -1 keeps
    // a later Decide from closing the descriptor again.
    close(mirror_);
    mirror_ = -1;
    unlink(mirrorPath_.c_str());
    // Up to this write no installed file has changed, so a failure here can still drop the folder
    // and leave the old version whole.
    if (!WriteFileDurably(folder_ / std::string(kJournalName), UpdateJournalJson(journal), error)) {
        return Decide(Result::WholeDownload, error);
    }
    if (!ApplyUpdateJournal(request_.installDir, stage_, journal, error)) {
        // The whole installation that follows writes every file again; a journal left behind
        // would replay this update over it.
        return Decide(Result::WholeDownload, error);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    return true;
}

}  // namespace

fs::path UpdateFolder(const fs::path& installDir) {
    return installDir / std::string(kRecordFolderName) / std::string(kUpdateFolderName);
}

bool RecoverUpdate(const fs::path& installDir, std::string& error) {
    const fs::path folder = UpdateFolder(installDir);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
        return true;
    }
    const fs::path journalPath = folder / std::string(kJournalName);
    if (lstat(journalPath.c_str(), &info) == 0) {
        UpdateJournal journal;
        // The whole journal is followed again, moves made before the stop included. On failure the
        // folder stays, journal and staged files with it, so a later call can try again.
        if (!ReadUpdateJournal(journalPath, journal, error) ||
            !ApplyUpdateJournal(installDir, folder / std::string(kStageName), journal, error)) {
            return false;
        }
    }
    // Finished, or stopped before every file was checked: nothing of the old version was
    // changed, and what the update staged goes.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return true;
}

UpdateOutcome RunPackageUpdate(const UpdateRequest& request, const std::atomic<bool>& cancel,
                               const std::function<void(const UpdateProgress&)>& progress) {
    // The updater holds references to all three arguments; it lives only for this call, and the
    // outcome is returned by copy.
    return PackageUpdater(request, cancel, progress).Run();
}

}  // namespace corvane
