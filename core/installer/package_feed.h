#pragma once

// The package as the archive library reads it while the engine is still downloading it.
//
// The engine fetches the pieces in file order and the download flow reports, tick by tick, how
// many bytes from the start are on disk (`Advance`); a read below that mark comes from the
// file, a read beyond it waits for the mark. An archive keeps its directory at the end, and
// the library reads it before anything else: such a read far ahead of the download is
// fetched at once from the task's own address with a ranged request and kept in memory.
//
// Every routine may be called from any thread. A waiting read ends only through `Advance`,
// `Complete` or `Abort` (or the wait limit given at construction, which tests set): the
// feed's owner aborts it when the download fails, is stopped or changes its source, and
// destroys it only once no read is under way.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/resolvers/resolved_link.h"
#include "core/text/text.h"

namespace corvane {

// Fetches `size` bytes at `offset` of the package into `bytes`; false when they cannot be had
// exactly.
using RangeFetch = std::function<bool(std::uint64_t offset, std::uint64_t size, Bytes& bytes)>;

// A directory read starting this far beyond the mark is fetched instead of waited for: closer
// to the download, the engine brings it soon enough.
inline constexpr std::uint64_t kFeedFetchDistance = std::uint64_t{4} << 20;
// The least one fetch asks for, so a directory read in small steps costs one request.
inline constexpr std::uint64_t kFeedFetchMinimum = std::uint64_t{1} << 20;
// All fetches of one feed together, since they stay in memory: past it a far-ahead read fails.
inline constexpr std::uint64_t kFeedFetchCap = std::uint64_t{64} << 20;

// How long a read may wait for the download; unlimited unless told (the owner aborts).
inline constexpr std::chrono::milliseconds kFeedNoWaitLimit = std::chrono::milliseconds::max();

class PackageFeed {
  public:
    // `path`: the package's file as the engine writes it (GBK), opened at the first read from
    // disk; `totalSize`: the package's length in bytes; `fetch`: how far-ahead directory reads
    // are fetched. A read that waits longer than `waitLimit` answers -1.
    PackageFeed(Text path, std::uint64_t totalSize, RangeFetch fetch,
                std::chrono::milliseconds waitLimit = kFeedNoWaitLimit);
    ~PackageFeed();
    PackageFeed(const PackageFeed&) = delete;
    PackageFeed& operator=(const PackageFeed&) = delete;

    // The bytes from the start now on disk (ContiguousBytes of the engine's status); a mark
    // lower than an earlier one changes nothing.
    void Advance(std::uint64_t contiguousBytes);
    // Every [from, to) range of the package now on disk (PiecesOnDisk of the engine's status):
    // the engine fetches several parts at once, and a read inside any of them needs no wait.
    // The run from the start moves the mark; what was on disk stays so.
    void Advance(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& onDisk);
    // The whole package is on disk.
    void Complete();
    // The download failed, was stopped or changed its source: every waiting and every later
    // read answers -1.
    void Abort();

    // Copies `size` bytes at `offset` into `buffer`, waiting until they are on disk. With
    // `header` (the archive's directory is being read) bytes far ahead of the download are
    // fetched at once. Answers the count copied, less than `size` only at the package's end
    // (0 from its end on), or -1 when the feed was aborted, the wait limit passed, the file
    // cannot be read or a fetch failed or would pass kFeedFetchCap.
    std::int64_t Read(std::uint64_t offset, void* buffer, std::uint64_t size, bool header);

    // How far into the package the entries' data has been read.
    std::uint64_t DataReadEnd() const { return dataReadEnd_.load(); }
    // How many bytes of the entries' data have been read, wherever they lie: the extraction's
    // progress, also when several decoders each read a part of the package.
    std::uint64_t DataBytesRead() const { return dataBytesRead_.load(); }
    // How many threads have read the package: the extraction serves each decoder it runs side
    // by side from a thread of its own, and reads the directory from one more; one decoder
    // alone reads everything from one thread.
    unsigned Readers() const;

  private:
    struct Fetched {
        std::uint64_t offset = 0;
        Bytes bytes;
    };

    // Under the lock: whether [offset, end) lies inside one range known to be on disk.
    bool OnDisk(std::uint64_t offset, std::uint64_t end) const;
    // Under the lock: copies [offset, end) from a fetched range holding all of it.
    bool CopyFetched(std::uint64_t offset, std::uint64_t end, void* buffer) const;
    // Without the lock: reads [offset, end) of the open file `fd` whole, or answers -1.
    static std::int64_t ReadFile(int fd, std::uint64_t offset, std::uint64_t end, void* buffer);
    // Under the lock (released during the request): fetches from `offset` on, then copies
    // [offset, end) out of the fetched bytes.
    std::int64_t FetchAhead(std::unique_lock<std::mutex>& lock, std::uint64_t offset,
                            std::uint64_t end, std::uint64_t size, void* buffer);

    const Text path_;
    const std::uint64_t total_;
    const RangeFetch fetch_;
    const std::chrono::milliseconds waitLimit_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t mark_ = 0;
    // Ranges beyond the mark known to be on disk, apart and in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> onDisk_;
    std::atomic<std::uint64_t> dataReadEnd_{0};
    std::atomic<std::uint64_t> dataBytesRead_{0};
    std::vector<std::thread::id> readers_;
    bool aborted_ = false;
    int fd_ = -1;
    std::vector<Fetched> fetched_;
    std::uint64_t fetchedBytes_ = 0;  // reserved or fetched so far, against the cap
    bool fetching_ = false;
};

// The fetch of a task's bytes as the engine asks for them: one GET of the task's address
// with "Range: bytes=a-b" and the task's header lines (cookies among them), referer and user
// agent, redirects followed. Only a 206 whose Content-Range names exactly the asked range and
// whose body has exactly the asked size counts. The certificates of `caBundle` (a PEM file;
// none when empty) are trusted besides the system's, as by every other request.
RangeFetch FetchFromTask(const ResolvedLink& link, const std::string& caBundle);

}  // namespace corvane
