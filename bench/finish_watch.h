#pragma once

// When the engine finishes a file: it closes the file after writing and removes its control
// file (name + ".aria2"). A thread of its own waits for these events through inotify, so
// watching costs the measured process nothing but a few wake-ups.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace corvane::bench {

class FinishWatch {
  public:
    using Clock = std::chrono::steady_clock;

    FinishWatch() = default;
    ~FinishWatch() { Stop(); }
    FinishWatch(const FinishWatch&) = delete;
    FinishWatch& operator=(const FinishWatch&) = delete;

    // Watches `directory` for the file `name`; false when inotify cannot watch it.
    bool Start(const std::filesystem::path& directory, const std::string& name);
    void Stop();

    // The last close of the file after writing, and the removal of its control file; the
    // epoch of the clock when it was not seen.
    Clock::time_point Closed() const { return At(closedNs_); }
    Clock::time_point ControlRemoved() const { return At(removedNs_); }

  private:
    static Clock::time_point At(const std::atomic<Clock::rep>& ns) {
        return Clock::time_point(Clock::duration(ns.load()));
    }
    void Run(int fd);

    std::string name_;
    std::atomic<bool> stop_{false};
    std::atomic<Clock::rep> closedNs_{0};
    std::atomic<Clock::rep> removedNs_{0};
    std::thread thread_;
};

}  // namespace corvane::bench
