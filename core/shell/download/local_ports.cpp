/*
 * Carries out the job's file ports on the local disk, mostly by handing each call to a platform or
 * installer helper. LookAtInstallation does more: it finishes an interrupted update, loads the
 * install record, checks the listed files against it and returns the findings in one view.
 */
#include "core/shell/download/local_ports.h"

#include <filesystem>
#include <system_error>

#include "core/installer/package_feed.h"
#include "core/installer/package_update.h"
#include "core/platform/disk_space.h"
#include "core/platform/paths.h"
#include "core/shell/download/failover_plan.h"
#include "core/shell/download/package_leftovers.h"
#include "core/shell/window_commands.h"

namespace corvane {

std::int64_t LocalPackageFiles::FreeSpaceMiB(const Text& directory) {
    if (freeSpace_) {
        return freeSpace_(directory);
    }
    // Starting at 0 means a query that leaves `free` untouched reports 0, which the port defines
    // as unknown.
    std::int64_t used = 0, free = 0, total = 0;
    QueryDiskSpace(directory, used, free, total);
    return free;
}

void LocalPackageFiles::SaveDownloadDirectory(const Text& directory) {
    // The qualifier is needed: inside the member, the bare name would find the member itself, not
    // the free function.
    corvane::SaveDownloadDirectory(workDir_, directory);
}

bool LocalPackageFiles::Exists(const Text& path) {
    return FileExists(path);
}

void LocalPackageFiles::RemovePackage(const Text& packagePath) {
    // A file that cannot be deleted is left as it is.
    std::error_code ignored;
    std::filesystem::remove(FsPath(packagePath), ignored);
    std::filesystem::remove(FsPath(ControlFilePath(packagePath)), ignored);
}

void LocalPackageFiles::MarkIncomplete(const Text& packagePath) {
    MarkPackageIncomplete(packagePath);
}

void LocalPackageFiles::RemoveTorrentLeftovers(const Text& directory, const Text& torrentName,
                                               const Text& packageName) {
    corvane::RemoveTorrentLeftovers(directory, torrentName, packageName);
}

std::uint64_t LocalControlFiles::PartialTotal(const Text& packagePath) {
    return PartialPackageTotal(packagePath);
}

bool LocalControlFiles::Torn(const Text& packagePath) {
    // A missing control file is not torn; only one that exists and cannot be read as whole counts.
    return FileExists(ControlFilePath(packagePath)) && !ReadControlFile(packagePath);
}

bool StreamingExtraction::Start(const Text& packagePath, const Text& installDir,
                                std::uint64_t totalBytes, const ResolvedLink& link) {
    return streaming_.Start(packagePath, installDir, totalBytes, FetchFromTask(link, caBundle_));
}

InstalledView LookAtInstallation(const Text& installDir) {
    InstalledView view;
    const std::filesystem::path dir = FsPath(installDir);
    std::string error;
    // Recovery runs before the record is loaded, so the view describes the folder as recovery left
    // it. An empty reason gets a placeholder, since an empty `unfinishedUpdate` means nothing is
    // unfinished.
    if (!RecoverUpdate(dir, error)) {
        view.unfinishedUpdate = error.empty() ? std::string("no reason given") : error;
    }
    view.state = LoadInstallRecord(dir, view.record, view.error);
    if (view.state == RecordState::Loaded) {
        // The callback's reference must point into this same vector: its distance from the first
        // element is the index, so the fourth file gives 3. The list must not grow or move during
        // the check.
        const RecordedFile* first = view.record.files.data();
        CheckInstallation(dir, view.record, false,
                          [&view, first](const RecordedFile& file, FileDamage::Kind) {
                              view.damaged.push_back(static_cast<std::uint32_t>(&file - first));
                          });
    }
    return view;
}

}  // namespace corvane
