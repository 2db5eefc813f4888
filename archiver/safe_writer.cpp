/*
 * Creates directories, files and links below one opened directory, and removes whole trees,
 * working from directory descriptors with the *at calls instead of full paths. Open has to succeed
 * before any other SafeWriter call, since every walk starts from a duplicate of root_. CreateFile,
 * MakeSymlink and MakeHardLink ask OpenParent for a directory descriptor and a last name, and then
 * act on that pair. A descriptor from OpenParent belongs to the cache and must not be closed by
 * its user, while one from OpenDirectoryChain belongs to whoever called it. RemoveTree and the
 * numbered names need no writer.
 */
#include "archiver/safe_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "archiver/link_resolution.h"

namespace corvane::archiver {

namespace {

std::string SystemError(const std::string& what, int code) {
    return what + ": " + std::strerror(code);
}

// The name itself is examined, so a link whose target is missing still counts as existing.
bool Exists(int dir, const std::string& name, struct stat& info) {
    return fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A tree deeper than this is not one an archive of ours made; stopping keeps the descriptors
// in use bounded.
constexpr int kMaxRemoveDepth = 256;

// Empties the directory open as `dir` (which this call closes).
bool EmptyDirectory(int dir, int depth) {
    // On success the stream owns `dir` and closedir releases it; only a failed fdopendir leaves it
    // to be closed by hand.
    DIR* stream = fdopendir(dir);
    if (stream == nullptr) {
        close(dir);
        return false;
    }
    bool ok = true;
    std::vector<std::string> names;
    while (const dirent* e = readdir(stream)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    // Removing while reading could make readdir skip names; the list is read first.
    for (const std::string& name : names) {
        struct stat info {};
        if (fstatat(dirfd(stream), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the list was read is already what we want, so ENOENT is
            // no failure.
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // The top directory has depth 0, so one at depth 256 still loses its files but keeps
            // its subdirectories. Each level holds its stream open while its children are emptied,
            // which is why depth bounds the descriptors.
            if (depth >= kMaxRemoveDepth) {
                ok = false;
                continue;
            }
            const int child = openat(dirfd(stream), name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // `ok` stands last here and below so that the call runs even after an earlier failure:
            // as much as possible is removed, and the result still turns false.
            ok = child >= 0 && EmptyDirectory(child, depth + 1) && ok;
            ok = unlinkat(dirfd(stream), name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = unlinkat(dirfd(stream), name.c_str(), 0) == 0 && ok;
        }
    }
    closedir(stream);
    return ok;
}

}  // namespace

// Expects a last component, not a path, because a dot in a directory name would pass for the
// extension. With number 2, "a.tar.gz" gives "a.tar_2.gz", "readme" gives "readme_2" and
// ".profile", whose only dot leads, gives ".profile_2".
std::string NumberedName(const std::string& name, int number) {
    const std::size_t dot = name.rfind('.');
    const std::string suffix = "_" + std::to_string(number);
    if (dot == std::string::npos || dot == 0) {
        return name + suffix;
    }
    return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string FreeNumberedName(int dir, const std::string& name) {
    struct stat info {};
    for (int n = 1; n <= kMaxRenames; ++n) {
        if (!Exists(dir, NumberedName(name, n), info)) {
            return NumberedName(name, n);
        }
    }
    return {};
}

// The cached descriptor is separate even when it stands for the target itself, because it came
// from dup; closing both never closes one twice.
SafeWriter::~SafeWriter() {
    if (cachedFd_ >= 0) {
        close(cachedFd_);
    }
    if (root_ >= 0) {
        close(root_);
    }
}

bool SafeWriter::Open(const std::string& targetDir, std::string& error) {
    std::error_code ec;
    // The result in `ec` is not looked at: if the directory could not be made, the open below
    // fails and reports it.
    std::filesystem::create_directories(targetDir, ec);
    // The target itself is the user's choice and may be reached through links; only what
    // lies below it is guarded.
    root_ = open(targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) {
        error = SystemError("Cannot open output directory " + targetDir, errno);
        return false;
    }
    return true;
}

// Returns a new descriptor that the caller closes; for an empty path it is a duplicate, so that
// closing it leaves root_ open.
int SafeWriter::OpenDirectoryChain(const std::string& directory, bool create, std::string& error) {
    if (directory.empty()) {
        return dup(root_);
    }
    int current = dup(root_);
    std::size_t start = 0;
    // For "a/bc" the parts are "a" (start becomes 2) and "bc" (start becomes 5, past the size of
    // 4), which ends the loop.
    while (current >= 0 && start <= directory.size()) {
        std::size_t slash = directory.find('/', start);
        if (slash == std::string::npos) {
            slash = directory.size();
        }
        const std::string part = directory.substr(start, slash - start);
        start = slash + 1;
        // EEXIST is accepted whatever holds the name; the openat below then decides whether it is
        // a real directory.
        if (create && mkdirat(current, part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = SystemError("Cannot create directory " + directory, errno);
            close(current);
            return -1;
        }
        const int next =
            openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved first, as close may change errno.
        const int code = errno;
        close(current);
        current = next;
        if (current < 0) {
            if (code == ELOOP || code == ENOTDIR) {
                error = "path through a symbolic link or a file refused";
            } else {
                error = SystemError("Cannot open directory " + directory, code);
            }
            return -1;
        }
    }
    return current;
}

int SafeWriter::OpenParent(const std::string& path, std::string& name, std::string& error) {
    const std::size_t slash = path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The descriptor is tested too, because cachedDirectory_ starts out empty and would otherwise
    // match a top-level path before anything was opened.
    if (cachedFd_ >= 0 && directory == cachedDirectory_) {
        return cachedFd_;
    }
    const int fd = OpenDirectoryChain(directory, true, error);
    if (fd < 0) {
        return -1;
    }
    // The old descriptor goes only once the new one is open, so a failed walk leaves the cache
    // usable.
    if (cachedFd_ >= 0) {
        close(cachedFd_);
    }
    cachedFd_ = fd;
    cachedDirectory_ = directory;
    return fd;
}

// A free name counts as success. A directory is refused, so a link entry cannot displace one.
bool SafeWriter::RemoveExisting(int dir, const std::string& name, std::string& error) {
    struct stat info {};
    if (!Exists(dir, name, info)) {
        return true;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "a directory of that name exists";
        return false;
    }
    if (unlinkat(dir, name.c_str(), 0) != 0) {
        error = SystemError("Cannot replace existing file", errno);
        return false;
    }
    return true;
}

bool SafeWriter::MakeDirectory(const std::string& path, std::string& error) {
    const int fd = OpenDirectoryChain(path, true, error);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

int SafeWriter::CreateFile(const std::string& path, mode_t mode, OverwriteMode overwrite,
                           bool& skipped, std::string& written, std::string& error) {
    skipped = false;
    std::string name;
    const int dir = OpenParent(path, name, error);
    if (dir < 0) {
        return -1;
    }
    // Keeps its trailing slash, "docs/" for "docs/a.txt", and is taken before a rename can change
    // the length of `name`.
    const std::string directory = path.substr(0, path.size() - name.size());
    struct stat info {};
    if (Exists(dir, name, info)) {
        if (overwrite == OverwriteMode::Skip) {
            skipped = true;
            return -1;
        }
        if (overwrite == OverwriteMode::RenameNew || overwrite == OverwriteMode::RenameExisting) {
            const std::string free = FreeNumberedName(dir, name);
            if (free.empty()) {
                error = "no free name to rename to";
                return -1;
            }
            // With "a.txt" and "a_1.txt" present, RenameNew writes the new file as "a_2.txt";
            // RenameExisting moves the old one to "a_2.txt" and writes the new one as "a.txt".
            if (overwrite == OverwriteMode::RenameNew) {
                name = free;
            } else if (renameat(dir, name.c_str(), dir, free.c_str()) != 0) {
                error = SystemError("Cannot rename existing file", errno);
                return -1;
            }
        } else if (!S_ISREG(info.st_mode)) {
            // A link or anything else in the way is replaced, never written through.
            if (!RemoveExisting(dir, name, error)) {
                return -1;
            }
        }
    }
    written = directory + name;
    // A regular file still in place is emptied and keeps its own permissions, since `mode` counts
    // only on creation. O_NOFOLLOW makes the open fail if a link has taken the name since the
    // check.
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          mode & 07777);
    if (fd < 0) {
        error = SystemError("Cannot create file", errno);
    }
    return fd;
}

bool SafeWriter::MakeSymlink(const std::string& path, const std::string& target,
                             std::string& error) {
    std::string name;
    const int dir = OpenParent(path, name, error);
    if (dir < 0 || !RemoveExisting(dir, name, error)) {
        return false;
    }
    // Judged with what is on disk now, the link's own name gone: the links written before it
    // are followed as the file system will follow them.
    if (std::string why = CheckLinkResolution(LinkTree{{root_}}, path, target); !why.empty()) {
        error = why;
        return false;
    }
    // The system stores the target as plain text without resolving it, so the check has to come
    // before this call.
    if (symlinkat(target.c_str(), dir, name.c_str()) != 0) {
        error = SystemError("Cannot create symbolic link", errno);
        return false;
    }
    return true;
}

bool SafeWriter::MakeHardLink(const std::string& path, const std::string& existing,
                              std::string& error) {
    std::string existingName;
    std::string existingDirectory =
        existing.substr(0, existing.rfind('/') == std::string::npos ? 0 : existing.rfind('/'));
    // Nothing is created on the source side: the file linked to must already be there. This
    // descriptor is apart from the cache, so OpenParent below cannot close it.
    const int from = OpenDirectoryChain(existingDirectory, false, error);
    if (from < 0) {
        return false;
    }
    existingName = existing.substr(existingDirectory.empty() ? 0 : existingDirectory.size() + 1);
    std::string name;
    const int dir = OpenParent(path, name, error);
    bool ok = dir >= 0 && RemoveExisting(dir, name, error);
    // Flag 0: a link named as the source is linked itself, not followed.
    if (ok && linkat(from, existingName.c_str(), dir, name.c_str(), 0) != 0) {
        error = SystemError("Cannot create hard link", errno);
        ok = false;
    }
    close(from);
    return ok;
}

bool RemoveTree(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(info.st_mode)) {
        return unlink(path.c_str()) == 0;
    }
    const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // EmptyDirectory closes `dir`, whatever its result.
    const bool emptied = dir >= 0 && EmptyDirectory(dir, 0);
    // rmdir comes first so that it is tried even when emptying was incomplete; success needs both.
    return rmdir(path.c_str()) == 0 && emptied;
}

}  // namespace corvane::archiver
