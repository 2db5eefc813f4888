/*
 * Builds the per-copy lock and socket paths and takes the lock with a single flock attempt. The
 * lock lives as long as the open descriptor: the constructor keeps it only when the state is Held,
 * and the destructor closes it. The lock file itself stays on disk.
 */
#include "core/platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core/platform/paths.h"
#include "core/text/encoding.h"

namespace corvane {

Text InstanceLockPath(std::string_view dataFolder, std::string_view applicationId) {
    Text path(dataFolder);
    path += applicationId;
    path += ".lock";
    return path;
}

Text FrontChannelPath(std::string_view dataFolder, std::string_view applicationId,
                      const char* runtimeDir) {
    // FNV-1a: the same name in every process for the same folder.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : dataFolder) {
        // The cast keeps bytes from 0x80 up from being sign-extended, which would change the hash
        // where char is signed.
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    }
    char digits[32];
    std::snprintf(digits, sizeof digits, "-%016llx.socket", static_cast<unsigned long long>(hash));
    Text name(applicationId);
    name += digits;
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        Text path = Utf8ToGbk(runtimeDir);
        if (path.back() != '/') {
            path += '/';
        }
        return path + name;
    }
    return Text(dataFolder) + name;
}

InstanceLock::InstanceLock(const Text& path) {
    const std::filesystem::path file = FsPath(path);
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // Close-on-exec: a child (the engine, the installed program) must not keep the lock alive
    // after we end.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = State::Held;
        return;
    }
    // errno is read before close, which may overwrite it; EWOULDBLOCK means another open of the
    // file has the lock, even one in this process.
    state_ = errno == EWOULDBLOCK ? State::Busy : State::Unavailable;
    ::close(fd_);
    fd_ = -1;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace corvane
