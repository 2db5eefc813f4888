/*
 * Opens and reads regular files up to a size limit, with the reason for a failure put in `why`.
 * OpenBoundedFile checks the file type by path and again on the open descriptor, which the caller
 * then owns and must close. ReadBoundedFile builds on it and applies the limit once more to the
 * bytes it really gets. `missing` tells a path that could not be looked up or opened from one
 * refused for its type or size.
 */
#include "core/platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane {
namespace {

// What kind of file a path names when it is no regular one.
const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "not a regular file";
}

// Mebibytes are rounded down: 1572864 gives "1 MiB", while 1048575 stays "1048575 bytes".
std::string Limit(std::size_t bytes) {
    return bytes >= (std::size_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB"
                                           : std::to_string(bytes) + " bytes";
}

}  // namespace

int OpenBoundedFile(const std::string& path, std::size_t maxBytes, std::string& why, bool& missing,
                    bool followLinks) {
    missing = false;
    struct stat info {};
    if ((followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
        missing = true;
        why = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        why = FileKind(info.st_mode);
        return -1;
    }
    // Should a FIFO have replaced the file since the check above, O_NONBLOCK keeps the open from
    // waiting for a writer; O_NOFOLLOW likewise refuses a link put there.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                          (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        missing = true;
        why = std::strerror(errno);
        return -1;
    }
    // The path may name something else by now, so type and size are taken from the descriptor
    // itself.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = FileKind(info.st_mode);
        close(fd);
        return -1;
    }
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        why = "larger than " + Limit(maxBytes);
        close(fd);
        return -1;
    }
    return fd;
}

bool ReadBoundedFile(const std::string& path, std::size_t maxBytes, std::string& content,
                     std::string& why, bool& missing, bool followLinks) {
    content.clear();
    const int fd = OpenBoundedFile(path, maxBytes, why, missing, followLinks);
    bool ok = fd >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (content.size() + static_cast<std::size_t>(n) > maxBytes) {
            // A file that grows while it is read.
            why = "larger than " + Limit(maxBytes);
            ok = false;
        } else {
            content.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    // After a failed read, `content` still holds the bytes gathered before it.
    return ok;
}

}  // namespace corvane
