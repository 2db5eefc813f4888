/*
 * Reaches files below an install folder by opening each folder on the way relative to the one
 * before it. StatInside, OpenInside and RemoveInside share that walk in OpenParent, act on the
 * last component relative to the descriptor it returns, and must close that descriptor themselves.
 * MakeParentsInside works with whole path names instead, checking or creating one folder after
 * another.
 */
#include "core/installer/inside_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane {
namespace {

// The folder that holds `relative`'s last component, opened through real folders only, and
// that component's name; -1 (errno set) when the way is not all real folders.
int OpenParent(const std::filesystem::path& installDir, const std::string& relative,
               std::string& leaf) {
    // The install folder itself may be a link; only the components below it are opened with
    // O_NOFOLLOW.
    int dir = open(installDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t from = 0;
    // One folder is open at a time. For "a/b/c" the loop opens "a", then "b", and returns the
    // descriptor of "b" with "c" as the leaf.
    while (dir >= 0) {
        const std::size_t slash = relative.find('/', from);
        if (slash == std::string::npos) {
            leaf = relative.substr(from);
            if (leaf.empty() || leaf == "." || leaf == "..") {
                close(dir);
                errno = EINVAL;
                return -1;
            }
            return dir;
        }
        const std::string part = relative.substr(from, slash - from);
        // An empty part comes from a leading or doubled slash, so "/a" and "a//b" both end in
        // EINVAL.
        const int next =
            part.empty() || part == "." || part == ".."
                ? (errno = EINVAL, -1)
                : openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        close(dir);
        errno = saved;
        dir = next;
        from = slash + 1;
    }
    // O_NOFOLLOW on a link answers ELOOP, O_DIRECTORY on a file ENOTDIR.
    return -1;
}

}  // namespace

bool StatInside(const std::filesystem::path& installDir, const std::string& relative,
                struct stat& info) {
    std::string leaf;
    const int dir = OpenParent(installDir, relative, leaf);
    if (dir < 0) {
        return false;
    }
    const bool found = fstatat(dir, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    // Callers read errno after a failure, so close must not replace it.
    const int saved = errno;
    close(dir);
    errno = saved;
    return found;
}

int OpenInside(const std::filesystem::path& installDir, const std::string& relative) {
    std::string leaf;
    const int dir = OpenParent(installDir, relative, leaf);
    if (dir < 0) {
        return -1;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    const int fd = openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int saved = errno;
    close(dir);
    errno = saved;
    return fd;
}

bool RemoveInside(const std::filesystem::path& installDir, const std::string& relative) {
    std::string leaf;
    const int dir = OpenParent(installDir, relative, leaf);
    if (dir < 0) {
        // A way that ends before the file (a folder that is gone) leaves nothing to remove.
        return errno == ENOENT;
    }
    struct stat info {};
    bool gone = true;
    if (fstatat(dir, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
        gone = unlinkat(dir, leaf.c_str(), 0) == 0;
    }
    close(dir);
    return gone;
}

// For "a/b/c.txt" this visits root/a, then root/a/b; a bare "c.txt" has no parent and makes
// nothing.
bool MakeParentsInside(const std::filesystem::path& root, const std::string& relative,
                       std::string& error) {
    std::filesystem::path at = root;
    for (const std::filesystem::path& part : std::filesystem::path(relative).parent_path()) {
        at /= part;
        struct stat info {};
        if (lstat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                error = at.string() + " is in the way of a folder (a link or a file)";
                return false;
            }
            continue;
        }
        if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make " + at.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace corvane
