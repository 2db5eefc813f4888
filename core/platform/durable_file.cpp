#include "core/platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/process/write_all.h"

namespace corvane {

bool WriteFileDurably(const std::filesystem::path& path, std::string_view text, std::string& error,
                      mode_t mode) {
    return WriteFileDurably(
        path, [text](int fd) { return WriteAll(fd, text); }, error, mode);
}

bool WriteFileDurably(const std::filesystem::path& path,
                      const std::function<bool(int fd)>& writeContent, std::string& error,
                      mode_t mode) {
    const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(getpid());
    // Made new with its mode from the start: a file left by a killed run, or put there by
    // someone else, is never reused with its own permissions.
    unlink(temporary.c_str());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    bool written = writeContent(fd) && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path.string() + ": " + std::strerror(written ? errno : saved);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself is made durable, so a power cut leaves the old file or the new.
    const int dir = open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace corvane
