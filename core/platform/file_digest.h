#pragma once

// The digest of a whole file, read in large blocks so that it runs at the speed of the disk,
// with a progress report and a cancel that another thread may press.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/text/text.h"

namespace corvane {

enum class DigestAlgorithm { Md5, Sha1, Sha256, Sha512 };

// The number of hexadecimal digits of the algorithm's digest (32, 40, 64, 128).
std::size_t DigestHexLength(DigestAlgorithm algorithm);

class FileDigest {
  public:
    enum class Outcome { Done, Cancelled, Failed };

    struct Result {
        Outcome outcome = Outcome::Failed;
        Text hex;  // lower-case hexadecimal digest; "" unless Done
    };

    // Bytes read so far and the file's size, after every block.
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

    static constexpr std::size_t kDefaultBlockBytes = 1 << 20;

    explicit FileDigest(DigestAlgorithm algorithm, std::size_t blockBytes = kDefaultBlockBytes)
        : algorithm_(algorithm), blockBytes_(blockBytes == 0 ? kDefaultBlockBytes : blockBytes) {}

    // Reads the file at `path` (GBK) from its start to its end and digests it. Failed when the
    // file cannot be opened or read; Cancelled when Cancel was called before the last block.
    Result Compute(std::string_view path, const Progress& progress = {});

    // Stops a computation under way (from any thread) within one block; the ones after it end
    // at once as Cancelled.
    void Cancel() { cancelled_.store(true); }

  private:
    DigestAlgorithm algorithm_;
    std::size_t blockBytes_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace corvane
