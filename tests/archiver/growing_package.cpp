#include "tests/archiver/growing_package.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace corvane::test {

namespace {

// A read held longer than this means the library waits for bytes the test never gives.
constexpr std::chrono::seconds kReadLimit(20);
// Without a held read for this long the reader is taken as done with the bytes it has.
constexpr std::chrono::milliseconds kStepLimit(300);

}  // namespace

std::int64_t GrowingPackage::Read(void* context, std::uint64_t offset, void* buffer,
                                  std::uint64_t size, int header) {
    return static_cast<GrowingPackage*>(context)->Serve(offset, buffer, size, header != 0);
}

std::int64_t GrowingPackage::Serve(std::uint64_t offset, void* buffer, std::uint64_t size,
                                   bool header) {
    ++reads_;
    if (offset >= bytes_.size()) {
        return 0;
    }
    const std::uint64_t n = std::min<std::uint64_t>(size, bytes_.size() - offset);
    if (!header) {
        ++dataReads_;
        std::unique_lock guard(lock_);
        if (offset + n > failFrom_) {
            return -1;
        }
        ++held_;
        heldFor_ = offset + n;
        changed_.notify_all();
        const bool there = changed_.wait_for(
            guard, kReadLimit, [&] { return onDisk_ >= offset + n || offset + n > failFrom_; });
        --held_;
        if (!there || offset + n > failFrom_) {
            return -1;
        }
    }
    std::memcpy(buffer, bytes_.data() + offset, n);
    return static_cast<std::int64_t>(n);
}

void GrowingPackage::SetOnDisk(std::uint64_t mark) {
    {
        std::lock_guard guard(lock_);
        onDisk_ = mark;
    }
    changed_.notify_all();
}

void GrowingPackage::FailFrom(std::uint64_t offset) {
    {
        std::lock_guard guard(lock_);
        failFrom_ = offset;
    }
    changed_.notify_all();
}

bool GrowingPackage::WaitForHeldRead(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    // A read released by the last mark but not yet awake does not count.
    return changed_.wait_for(guard, limit, [&] { return held_ > 0 && heldFor_ > onDisk_; });
}

Downloader::Downloader(GrowingPackage& package, std::uint64_t step,
                       std::function<void(std::uint64_t)> onStep)
    : thread_([this, &package, step, onStep] {
          for (std::uint64_t mark = step; !stop_; mark += step) {
              mark = std::min(mark, package.size());
              package.WaitForHeldRead(kStepLimit);
              // The reader has taken what was there; only now does the next part arrive.
              if (onStep) {
                  onStep(mark - std::min(mark, step));
              }
              package.SetOnDisk(mark);
              if (mark == package.size()) {
                  break;
              }
          }
      }) {}

Downloader::~Downloader() {
    stop_ = true;
    thread_.join();
}

}  // namespace corvane::test
