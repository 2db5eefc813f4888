#include "core/installer/package_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "archiver/entry_guard.h"
#include "archiver/sevenzip_header.h"
#include "core/installer/child_run.h"
#include "core/installer/inside_path.h"
#include "core/installer/record_writer.h"
#include "core/installer/update_extract.h"
#include "core/installer/update_journal.h"
#include "core/platform/durable_file.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Result = UpdateOutcome::Result;

constexpr std::string_view kUpdateFolderName = "update";
constexpr std::string_view kJournalName = "journal.json";
constexpr std::string_view kMirrorName = "package.part";
constexpr std::string_view kStageName = "stage";
constexpr auto kProbeLimit = std::chrono::seconds(30);
constexpr auto kExtractLimit = std::chrono::hours(2);

// Whether a file may be put at `relative` below `root`: no link or file among the folders on
// the way, and no folder where the file goes.
bool PlaceIsFree(const fs::path& root, const std::string& relative, std::string& error) {
    fs::path at = root;
    const fs::path path(relative);
    const fs::path parent = path.parent_path();
    for (const fs::path& part : parent) {
        at /= part;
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

std::string Megabytes(std::uint64_t bytes) {
    return std::to_string(bytes / 1048576) + " MiB";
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
    UpdateOutcome outcome;
    const fs::path folder = UpdateFolder(request.installDir);
    const fs::path stage = folder / std::string(kStageName);
    int mirror = -1;
    auto end = [&](Result result, std::string message) {
        if (mirror >= 0) {
            close(mirror);
        }
        if (result != Result::Updated && result != Result::Current) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
        outcome.result = result;
        outcome.message = std::move(message);
        return outcome;
    };
    auto fetchEnd = [&](FetchFault fault, const std::string& message) {
        return end(fault == FetchFault::Cancelled ? Result::Cancelled : Result::WholeDownload,
                   message);
    };

    const ServerAnswer answer = ProbePackage(request.package, kProbeLimit);
    outcome.identity = answer.identity;
    outcome.identity.digest = request.digest;
    if (answer.fault != FetchFault::None) {
        return fetchEnd(answer.fault, answer.error);
    }
    const PackageIdentity& identity = outcome.identity;
    if (SameIdentity(request.record.package, identity) && request.damage.empty()) {
        return end(Result::Current, {});
    }
    const std::uint64_t size = identity.size;
    UpdateProgress shown{0, 0, size};

    std::error_code fsError;
    fs::remove_all(folder, fsError);
    if (!MakeParentsInside(request.installDir,
                           std::string(kRecordFolderName) + "/" + std::string(kUpdateFolderName) +
                               "/" + std::string(kStageName) + "/x",
                           outcome.message)) {
        return end(Result::WholeDownload, outcome.message);
    }
    mirror = open((folder / std::string(kMirrorName)).c_str(),
                  O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (mirror < 0 || ftruncate(mirror, static_cast<off_t>(size)) != 0) {
        return end(Result::WholeDownload, "cannot make the update's copy of the package");
    }

    FetchOptions options;
    options.connections = request.connections;
    options.expected = identity;
    options.cancel = &cancel;
    std::uint64_t directoryBytes = 0;
    options.progress = [&](std::uint64_t bytes) {
        shown.fetched = directoryBytes + bytes;
        if (progress) {
            progress(shown);
        }
    };
    FetchOptions directoryOptions = options;
    directoryOptions.progress = {};
    RemoteSource source(request.package, directoryOptions, mirror);
    std::string error;
    std::string first;
    if (!source.Read(0, std::min<std::uint64_t>(kSevenZipStart, size), first, error)) {
        return fetchEnd(source.Fault(), error);
    }
    PackageDirectory directory;
    std::uint64_t headerOffset = size;
    if (LooksLikeZip(first)) {
        if (!ReadZipDirectory(source, directory, error)) {
            return fetchEnd(
                source.Fault() == FetchFault::None ? FetchFault::Network : source.Fault(),
                "the new version's directory cannot be used: " + error);
        }
    } else if (LooksLikeSevenZip(first)) {
        std::uint64_t headerSize = 0;
        std::string header;
        if (!SevenZipHeaderPlace(first, size, headerOffset, headerSize)) {
            return end(Result::WholeDownload, "the new version's 7z header lies");
        }
        if (!source.Read(headerOffset, headerSize, header, error)) {
            return fetchEnd(source.Fault(), error);
        }
        ByteRange packed;
        if (EncodedHeaderRange(header, packed)) {
            if (packed.second > headerOffset || packed.first < kSevenZipStart) {
                return end(Result::WholeDownload, "the new version's 7z header lies");
            }
            std::string ignoredBytes;
            if (!source.Read(packed.first, packed.second - packed.first, ignoredBytes, error)) {
                return fetchEnd(source.Fault(), error);
            }
            headerOffset = packed.first;
        }
        if (!ListSevenZip(folder / std::string(kMirrorName), directory, error)) {
            return end(Result::WholeDownload,
                       "the new version's directory cannot be used: " + error);
        }
    } else {
        return end(Result::WholeDownload, "the package is neither zip nor 7z");
    }
    directoryBytes = source.Fetched();
    shown.fetched = directoryBytes;

    // The plan: every file of the new version that the installation lacks or has otherwise.
    std::map<std::string, const RecordedFile*> recorded;
    for (const RecordedFile& file : request.record.files) {
        recorded[file.path] = &file;
    }
    std::set<std::string> damaged;
    for (const FileDamage& file : request.damage) {
        damaged.insert(file.path);
    }
    std::map<std::string, const PackageEntry*> wanted;
    for (const PackageEntry& entry : directory.entries) {
        if (entry.directory) {
            continue;
        }
        if (const std::string refused = archiver::CheckEntryPath(entry.path); !refused.empty()) {
            return end(Result::WholeDownload,
                       "the new version names \"" + entry.path + "\" (" + refused + ")");
        }
        if (entry.special) {
            return end(
                Result::WholeDownload,
                "the new version holds links or enciphered entries (\"" + entry.path + "\")");
        }
        const std::string clean = archiver::CleanEntryPath(entry.path);
        if (!RecordablePath(clean)) {
            return end(Result::WholeDownload,
                       "the new version names \"" + entry.path + "\", the program's own folder");
        }
        wanted[clean] = &entry;
    }
    std::vector<std::pair<std::string, const PackageEntry*>> changed;
    std::vector<ByteRange> ranges;
    std::set<int> blocks;
    for (const auto& [path, entry] : wanted) {
        auto found = recorded.find(path);
        if (found != recorded.end() && found->second->size == entry->size &&
            found->second->crc32 == entry->crc32 && !damaged.contains(path)) {
            continue;
        }
        if (directory.format == PackageFormat::Zip) {
            if ((entry->method != 0 && entry->method != 8) || entry->encrypted) {
                return end(Result::WholeDownload,
                           "\"" + path + "\" is packed with a method the update does not read");
            }
            ranges.emplace_back(entry->localOffset, entry->spanEnd);
            outcome.changedCompressed += entry->compressed;
        } else if (entry->block >= 0) {
            const PackageBlock& block = directory.blocks[static_cast<std::size_t>(entry->block)];
            if (block.offset + block.length > headerOffset) {
                return end(Result::WholeDownload, "the new version's 7z blocks lie");
            }
            if (blocks.insert(entry->block).second) {
                ranges.emplace_back(block.offset, block.offset + block.length);
                outcome.changedCompressed += block.length;
            }
        }
        changed.emplace_back(path, entry);
    }
    std::vector<std::string> removes;
    for (const RecordedFile& file : request.record.files) {
        if (!wanted.contains(file.path)) {
            removes.push_back(file.path);
        }
    }
    outcome.fetched = directoryBytes;
    if (changed.empty() && removes.empty()) {
        // The files are the new version's already (a record made without the server's ETag,
        // or a package packed again unchanged): the record takes the server's identity, so the
        // next start knows it by the one small request.
        if (!WriteInstallRecord(request.installDir,
                                RecordFromDirectory(directory, identity, request.installDir),
                                error)) {
            return end(Result::WholeDownload, error);
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return end(Result::Current, {});
    }
    ranges = MergeRanges(ranges);
    for (const ByteRange& range : ranges) {
        outcome.toFetch += range.second - range.first;
    }
    outcome.changedFiles = changed.size();
    outcome.removedFiles = removes.size();
    if (static_cast<double>(outcome.toFetch) > request.worthShare * static_cast<double>(size)) {
        return end(Result::WholeDownload, "the update would fetch " + Megabytes(outcome.toFetch) +
                                              " of a " + Megabytes(size) +
                                              " package (a solid archive?)");
    }
    shown.toFetch = outcome.toFetch;
    if (progress) {
        progress(shown);
    }
    for (const auto& [path, entry] : changed) {
        (void)entry;
        if (!PlaceIsFree(request.installDir, path, error)) {
            return end(Result::WholeDownload, error);
        }
    }

    FetchFault fault = FetchFault::None;
    if (!ranges.empty() && !FetchRanges(request.package, ranges, mirror, options, fault, error)) {
        return fetchEnd(fault, error);
    }
    outcome.fetched = directoryBytes + outcome.toFetch;
    if (cancel.load()) {
        return end(Result::Cancelled, "stopped");
    }

    // Every changed file is extracted into the stage and checked before anything moves.
    std::vector<std::string> sevenZipNames;
    for (const auto& [path, entry] : changed) {
        if (!MakeParentsInside(stage, path, error)) {
            return end(Result::WholeDownload, error);
        }
        if (entry->size == 0) {
            const int fd = open((stage / path).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0) {
                return end(Result::WholeDownload, "cannot write " + (stage / path).string());
            }
            close(fd);
        } else if (directory.format == PackageFormat::Zip) {
            if (!ExtractZipEntry(mirror, *entry, stage / path, error)) {
                return end(Result::WholeDownload, error);
            }
        } else {
            sevenZipNames.push_back(entry->path);
        }
        if (cancel.load()) {
            return end(Result::Cancelled, "stopped");
        }
    }
    if (!sevenZipNames.empty()) {
        std::string list;
        for (const std::string& name : sevenZipNames) {
            list += name + "\n";
        }
        const fs::path listPath = folder / "names.txt";
        if (!WriteFileDurably(listPath, list, error)) {
            return end(Result::WholeDownload, error);
        }
        const ChildRun run =
            RunChild({"7zz", "x", "-y", "-bd", "-spd", "-snl-", "-scsUTF-8", "-sccUTF-8",
                      "-o" + stage.string(), (folder / std::string(kMirrorName)).string(),
                      "@" + listPath.string()},
                     kExtractLimit);
        if (!run.started || run.exitCode != 0) {
            const std::string cause = SevenZipError(run.errors + "\n" + run.output);
            return end(Result::WholeDownload,
                       "7-Zip cannot extract the fetched blocks" +
                           (cause.empty() ? std::string(" (a CRC error?)") : ": " + cause));
        }
        for (const auto& [path, entry] : changed) {
            std::uint32_t crc = 0;
            std::uint64_t got = 0;
            struct stat info {};
            if (lstat((stage / path).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
                !FileCrc32(stage / path, crc, got) || crc != entry->crc32 || got != entry->size) {
                return end(Result::WholeDownload,
                           "\"" + path + "\" does not match its CRC32 or size after the fetch");
            }
        }
    }

    // The journal makes the change: from here a stop is finished by the next start.
    UpdateJournal journal;
    for (const auto& [path, entry] : changed) {
        (void)entry;
        journal.moves.push_back(path);
    }
    journal.removes = std::move(removes);
    journal.record = RecordFromDirectory(directory, identity, request.installDir);
    close(mirror);
    mirror = -1;
    unlink((folder / std::string(kMirrorName)).c_str());
    if (!WriteFileDurably(folder / std::string(kJournalName), UpdateJournalJson(journal), error)) {
        return end(Result::WholeDownload, error);
    }
    if (!ApplyUpdateJournal(request.installDir, stage, journal, error)) {
        // The whole installation that follows writes every file again; a journal left behind
        // would replay this update over it.
        return end(Result::WholeDownload, error);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return end(Result::Updated, {});
}

}  // namespace corvane
