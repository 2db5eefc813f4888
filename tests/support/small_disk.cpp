/*
 * Mounts a size-limited tmpfs over a temporary directory, so that running out of space can be
 * provoked cheaply. The constructor either mounts it or records a reason, and mounted_ then
 * decides whether resizing and unmounting do anything. Fill and FreeBytes work through the
 * directory's path.
 */
#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace corvane::test {

namespace {

// Builds the tmpfs mount option: 8 gives "size=8m".
std::string SizeOption(int sizeMiB) {
    return "size=" + std::to_string(sizeMiB) + "m";
}

}  // namespace

SmallDisk::SmallDisk(int sizeMiB) {
    if (geteuid() != 0) {
        why_ = "a small file system needs the superuser to mount it";
        return;
    }
    const std::string options = SizeOption(sizeMiB);
    if (mount("corvane-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
        why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    // This body runs before dir_ is destroyed, so the mount is gone when TempDir removes the
    // directory. MNT_DETACH lets the unmount succeed even while files on it are still open.
    if (mounted_) {
        umount2(dir_.path().c_str(), MNT_DETACH);
    }
}

bool SmallDisk::Resize(int sizeMiB) {
    const std::string options = SizeOption(sizeMiB);
    return mounted_ && mount("corvane-test", dir_.path().c_str(), "tmpfs",
                             MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

std::uint64_t SmallDisk::Fill(const std::string& name, std::uint64_t limit) {
    const std::string file = (dir_.path() / name).string();
    // O_APPEND makes a second call with the same name extend the file.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return 0;
    }
    const std::vector<char> block(64 * 1024, 'f');
    std::uint64_t written = 0;
    while (written < limit) {
        // The last block is cut to fit: a limit of 100000 is written as 65536 and then 34464
        // bytes.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - written));
        const ssize_t n = write(fd, block.data(), want);
        if (n <= 0) {
            break;  // the disk is full
        }
        // A write may be cut short when space runs out; the part that fitted still counts, and the
        // next write fails.
        written += static_cast<std::uint64_t>(n);
    }
    close(fd);
    return written;
}

std::uint64_t SmallDisk::FreeBytes() const {
    struct statvfs info {};
    if (statvfs(dir_.path().c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace corvane::test
