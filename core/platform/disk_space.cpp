#include "core/platform/disk_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "core/platform/paths.h"

namespace corvane {

namespace {

constexpr std::int64_t kMiB = 1048576;

}  // namespace

bool QueryDiskSpace(std::string_view directory, std::int64_t& usedMiB, std::int64_t& freeMiB,
                    std::int64_t& totalMiB) {
    usedMiB = freeMiB = totalMiB = 0;
    std::filesystem::path path = FsPath(directory).lexically_normal();
    if (!path.is_absolute()) {
        return false;
    }
    // The install directory is often created by the extraction itself, so the file system
    // that will hold it is that of the nearest directory that exists now. Each step removes one
    // component, so the walk ends at "/" at the latest.
    struct statvfs info {};
    while (statvfs(path.c_str(), &info) != 0) {
        if (!path.has_relative_path()) {
            return false;
        }
        std::filesystem::path parent =
            path.has_filename() ? path.parent_path() : path.parent_path().parent_path();
        if (parent == path) {
            return false;
        }
        path = parent;
    }
    const auto unit = static_cast<std::int64_t>(info.f_frsize);
    const std::int64_t total = static_cast<std::int64_t>(info.f_blocks) * unit;
    const std::int64_t available = static_cast<std::int64_t>(info.f_bavail) * unit;
    usedMiB = (total - available) / kMiB;
    // The blocks reserved for the superuser are free but not writable by us; the install
    // check asks whether the package fits, so only what this user can write counts as free.
    freeMiB = available / kMiB;
    totalMiB = total / kMiB;
    return true;
}

std::int64_t CompressedFileSize(std::string_view path) {
    struct stat info {};
    if (path.empty() || stat(FsPath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

bool ReleaseFileRanges(std::string_view path, const std::vector<FileRange>& ranges) {
    const int fd = open(FsPath(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool released = true;
    for (const FileRange& range : ranges) {
        if (range.length > 0 &&
            fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                      static_cast<off_t>(range.offset), static_cast<off_t>(range.length)) != 0) {
            released = false;
            break;
        }
    }
    close(fd);
    return released;
}

}  // namespace corvane
