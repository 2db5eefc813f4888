#pragma once

// A package that is still downloading, for the library's streaming entry: its bytes are served
// only below an "on disk" mark that a test thread moves forward, while reads of the archive's
// directory (header reads) are served at once, as the program fetches them ahead.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::test {

class GrowingPackage {
  public:
    explicit GrowingPackage(std::string bytes) : bytes_(std::move(bytes)) {}
    GrowingPackage(const GrowingPackage&) = delete;
    GrowingPackage& operator=(const GrowingPackage&) = delete;

    // The library's read routine; the context is the package.
    static std::int64_t Read(void* context, std::uint64_t offset, void* buffer, std::uint64_t size,
                             int header);

    std::uint64_t size() const { return bytes_.size(); }
    void SetOnDisk(std::uint64_t mark);
    // Data reads from `offset` on answer -1, as when the download fails there.
    void FailFrom(std::uint64_t offset);
    // Waits (bounded) until a data read is held for bytes beyond the mark; false when none
    // came.
    bool WaitForHeldRead(std::chrono::milliseconds limit);

    int reads() const { return reads_; }
    int dataReads() const { return dataReads_; }

  private:
    std::int64_t Serve(std::uint64_t offset, void* buffer, std::uint64_t size, bool header);

    const std::string bytes_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t onDisk_ = 0;
    std::uint64_t failFrom_ = std::numeric_limits<std::uint64_t>::max();
    int held_ = 0;
    std::uint64_t heldFor_ = 0;  // the end of the bytes the last held read waits for
    std::atomic<int> reads_{0};
    std::atomic<int> dataReads_{0};
};

// Moves a package's mark forward in `step`s on its own thread, each step once the reader
// waits for more (or has stopped reading), and calls `onStep` with the mark each time.
class Downloader {
  public:
    Downloader(GrowingPackage& package, std::uint64_t step,
               std::function<void(std::uint64_t)> onStep = {});
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace corvane::test
