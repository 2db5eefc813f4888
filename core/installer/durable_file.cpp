/*
 * Replaces a file by filling a sibling temporary and renaming it into place. The text overload
 * only wraps its string in a writer callback, so both forms take the same path, and the target's
 * name is not touched until the content has been written and flushed.
 */
#include "core/installer/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/process/write_all.h"

namespace corvane {

bool WriteFileDurably(const std::filesystem::path& path, std::string_view text,
                      std::string& error) {
    return WriteFileDurably(
        path, [text](int fd) { return WriteAll(fd, text); }, error);
}

bool WriteFileDurably(const std::filesystem::path& path,
                      const std::function<bool(int fd)>& writeContent, std::string& error) {
    // Staying in the target's folder keeps both names on one file system, as rename needs.
    const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(getpid());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeContent(fd) && fsync(fd) == 0;
    // Kept because close may overwrite errno, and the message needs the reason the write or fsync
    // failed.
    const int saved = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path.string() + ": " + std::strerror(written ? errno : saved);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself is made durable, so a power cut leaves the old file or the new.
    const int dir = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace corvane
