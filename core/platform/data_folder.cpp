#include "core/platform/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/platform/instance_lock.h"
#include "core/platform/paths.h"

namespace corvane {
namespace {

// An id is short; a bigger file is not a marker of ours.
constexpr std::size_t kMarkerLimit = 256;

// True when the path itself (not what a link points at) is a directory.
bool IsOwnDirectory(std::string_view path) {
    struct stat info {};
    return ::lstat(FsPath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Text WorkDirMarkerPath(std::string_view workDir) {
    return WorkDirFile(workDir, ".corvane-copy");
}

bool MarkWorkDir(std::string_view workDir, std::string_view applicationId) {
    if (!CreateDirectoryPath(workDir)) {
        return false;
    }
    std::ofstream out(FsPath(WorkDirMarkerPath(workDir)), std::ios::binary | std::ios::trunc);
    out << applicationId << '\n';
    out.flush();
    return static_cast<bool>(out);
}

std::string WorkDirOwner(std::string_view workDir) {
    // Not through a link: a marker must be a file of the directory itself.
    const int fd = ::open(FsPath(WorkDirMarkerPath(workDir)).c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[kMarkerLimit + 1];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0 && static_cast<std::size_t>(got) <= kMarkerLimit) {
            text.assign(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

OldWorkDir AdoptOldWorkDir(std::string_view dataHome, std::string_view applicationId,
                           std::string_view workDir) {
    const Text old = WorkDirPath(dataHome);
    if (applicationId != kStockApplicationId || !DirectoryExists(old)) {
        return OldWorkDir::Absent;
    }
    // A link may lead to anyone's folder; only a directory of the data folder's own is ours.
    if (!IsOwnDirectory(old) || WorkDirOwner(old) != kStockApplicationId) {
        return OldWorkDir::NotOurs;
    }
    std::error_code ec;
    if (std::filesystem::symlink_status(FsPath(workDir), ec).type() !=
        std::filesystem::file_type::not_found) {
        return OldWorkDir::Kept;
    }
    // A program of the old layout still running works in that folder: it is not taken from
    // under it. Its lock file exists wherever one ran; without it nobody can hold the lock.
    std::optional<InstanceLock> oldLock;
    const Text oldLockPath = Text(dataHome) + "corvane.lock";
    if (FileExists(oldLockPath)) {
        oldLock.emplace(oldLockPath);
        if (oldLock->state() == InstanceLock::State::Busy) {
            return OldWorkDir::InUse;
        }
    }
    const std::filesystem::path target = FsPath(workDir);
    std::filesystem::create_directories(target.parent_path(), ec);
    // One rename in the same data folder: the folder is either all moved or all left.
    if (std::rename(FsPath(old).c_str(), target.c_str()) != 0) {
        return OldWorkDir::Failed;
    }
    return OldWorkDir::Moved;
}

}  // namespace corvane
