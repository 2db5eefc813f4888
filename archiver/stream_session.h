#pragma once

// The extractions that run while their package downloads, remembered by the archive's path so
// that the later "x" command for that archive can take over what they staged.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvane::archiver {

struct StreamProgress {
    std::string name;     // the current file's name in the archive
    std::string written;  // its path below the staging directory
    std::uint64_t fileSize = 0, fileWritten = 0;
    std::uint64_t done = 0, total = 0;   // bytes of the package read, of its size
    std::uint64_t files = 0, bytes = 0;  // files written so far, and their bytes
    unsigned fileSerial = 0;             // counts the files begun
};

class StreamSession {
  public:
    enum class State { Running, Succeeded, Failed };

    explicit StreamSession(std::string stagingDir) : stagingDir_(std::move(stagingDir)) {}

    const std::string& stagingDir() const { return stagingDir_; }

    State state() const;
    StreamProgress progress() const;
    void SetProgress(const StreamProgress& progress);
    // Passes every progress set on to `mirror` as well; set before the session is shared.
    void MirrorProgressTo(std::function<void(const StreamProgress&)> mirror) {
        mirror_ = std::move(mirror);
    }
    // Ends the session: whoever waits wakes.
    void Finish(bool succeeded);
    // Waits up to `milliseconds` for the end; true when the session has ended.
    bool WaitEnd(unsigned milliseconds) const;

    // Asked by a waiter whose user cancelled: the extraction stops at its next read.
    void RequestStop() { stop_ = true; }
    bool stopRequested() const { return stop_; }

  private:
    const std::string stagingDir_;
    mutable std::mutex lock_;
    mutable std::condition_variable ended_;
    State state_ = State::Running;
    StreamProgress progress_;
    std::function<void(const StreamProgress&)> mirror_;
    std::atomic<bool> stop_{false};
};

// Remembers `session` under the archive's path (UTF-8), in place of any earlier one.
void RememberSession(const std::string& archivePath, std::shared_ptr<StreamSession> session);
// The session remembered under exactly that path, or null.
std::shared_ptr<StreamSession> FindSession(const std::string& archivePath);
// Forgets the session under that path when it is still `session`.
void ForgetSession(const std::string& archivePath, const StreamSession* session);

}  // namespace corvane::archiver
