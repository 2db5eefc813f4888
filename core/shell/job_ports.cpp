/*
 * Carries out the download job's file operations on the real disk and starts the extraction that
 * runs beside the download. Most methods hand over to free functions, while remembering and
 * restoring a control file go through one keeper, so both calls must reach the same object.
 */
#include "core/shell/job_ports.h"

#include <filesystem>
#include <system_error>

#include "core/installer/package_feed.h"
#include "core/platform/disk_space.h"
#include "core/platform/paths.h"
#include "core/shell/window_commands.h"

namespace corvane {

std::int64_t LocalJobFiles::FreeSpaceMiB(const Text& directory) {
    std::int64_t used = 0, free = 0, total = 0;
    QueryDiskSpace(directory, used, free, total);
    return free;
}

void LocalJobFiles::SaveDownloadDirectory(const Text& directory) {
    corvane::SaveDownloadDirectory(workDir_, directory);
}

bool LocalJobFiles::Exists(const Text& path) {
    return FileExists(path);
}

void LocalJobFiles::RemovePackage(const Text& packagePath) {
    // A file that cannot be deleted is left as it is.
    std::error_code ignored;
    // The package goes first: a stop between the two removals then leaves a lone control file, not
    // a partial package that PackageComplete would take for finished.
    std::filesystem::remove(FsPath(packagePath), ignored);
    std::filesystem::remove(FsPath(ControlFilePath(packagePath)), ignored);
}

std::uint64_t LocalJobFiles::PartialTotal(const Text& packagePath) {
    return PartialPackageTotal(packagePath);
}

bool LocalJobFiles::RememberControlFile(const Text& packagePath) {
    return controlFile_.Remember(packagePath);
}

bool LocalJobFiles::ControlFileTorn(const Text& packagePath) {
    // A missing control file is not torn; only one that exists and cannot be read counts.
    return FileExists(ControlFilePath(packagePath)) && !ReadControlFile(packagePath);
}

void LocalJobFiles::RestoreControlFile(const Text& packagePath) {
    controlFile_.Restore(packagePath);
}

void LocalJobFiles::MarkIncomplete(const Text& packagePath) {
    MarkPackageIncomplete(packagePath);
}

void LocalJobFiles::RemoveTorrentLeftovers(const Text& directory, const Text& torrentName,
                                           const Text& packageName) {
    // The qualifier is needed: the unqualified name would find this method and call it without
    // end.
    corvane::RemoveTorrentLeftovers(directory, torrentName, packageName);
}

bool StreamingExtraction::Start(const Text& packagePath, const Text& installDir,
                                std::uint64_t totalBytes, const ResolvedLink& link) {
    return streaming_.Start(packagePath, installDir, totalBytes, FetchFromTask(link, caBundle_));
}

}  // namespace corvane
