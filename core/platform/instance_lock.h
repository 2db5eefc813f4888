#pragma once

// One running program per user: an exclusive lock on a file in the user's data folder, taken
// before the working directory is touched and held until the process ends (the kernel lets go
// of it however the process ends, so a crash leaves nothing to clean up).

#include <string_view>

#include "core/text/text.h"

namespace corvane {

// The lock file in a copy's data folder (with its trailing "/"): dataFolder + id + ".lock".
Text InstanceLockPath(std::string_view dataFolder, std::string_view applicationId);

// Where the running program listens for later starts (a local socket): in `runtimeDir`
// ($XDG_RUNTIME_DIR, UTF-8) when it is an absolute path, else in the data folder; named
// id + "-" + a hash of the data folder, so programs with data folders of their own never meet.
Text FrontChannelPath(std::string_view dataFolder, std::string_view applicationId,
                      const char* runtimeDir);

class InstanceLock {
  public:
    enum class State {
        Held,        // this process holds the lock
        Busy,        // another process holds it: the program is already running
        Unavailable  // the file cannot be made or opened (a data folder we cannot write)
    };

    // Creates the folder of `path` and the file as needed, and tries the lock once, without
    // waiting.
    explicit InstanceLock(const Text& path);
    // Lets go of the lock.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }

  private:
    int fd_ = -1;
    State state_ = State::Unavailable;
};

}  // namespace corvane
