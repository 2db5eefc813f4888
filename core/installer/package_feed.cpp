#include "core/installer/package_feed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/http/header_text.h"
#include "core/http/http_session.h"
#include "core/http/range_fetcher.h"
#include "core/platform/paths.h"

namespace corvane {
namespace {

// How long a fetch of the task's bytes may take to connect and, in all, to finish.
constexpr std::chrono::seconds kFeedFetchLimit{60};

}  // namespace

PackageFeed::PackageFeed(Text path, std::uint64_t totalSize, RangeFetch fetch,
                         std::chrono::milliseconds waitLimit)
    : path_(std::move(path)), total_(totalSize), fetch_(std::move(fetch)), waitLimit_(waitLimit) {}

PackageFeed::~PackageFeed() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void PackageFeed::Advance(std::uint64_t contiguousBytes) {
    std::lock_guard lock(mutex_);
    const std::uint64_t mark = std::min(contiguousBytes, total_);
    if (mark <= mark_) {
        return;
    }
    mark_ = mark;
    // The file holds these bytes now; a read of them needs the copy no more.
    std::erase_if(fetched_,
                  [this](const Fetched& f) { return f.offset + f.bytes.size() <= mark_; });
    changed_.notify_all();
}

void PackageFeed::Advance(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& onDisk) {
    std::uint64_t contiguous = 0;
    {
        std::lock_guard lock(mutex_);
        // The union of what was known and what is told, merged into ranges apart and in order.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> all = onDisk_;
        for (const auto& [from, to] : onDisk) {
            if (from < to && to <= total_) {
                all.emplace_back(from, to);
            }
        }
        std::sort(all.begin(), all.end());
        std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
        for (const auto& range : all) {
            if (!merged.empty() && range.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, range.second);
            } else {
                merged.push_back(range);
            }
        }
        if (!merged.empty() && merged.front().first == 0) {
            contiguous = merged.front().second;
        }
        onDisk_ = std::move(merged);
        changed_.notify_all();
    }
    Advance(contiguous);
}

unsigned PackageFeed::Readers() const {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(readers_.size());
}

bool PackageFeed::OnDisk(std::uint64_t offset, std::uint64_t end) const {
    for (const auto& [from, to] : onDisk_) {
        if (from <= offset && end <= to) {
            return true;
        }
    }
    return false;
}

void PackageFeed::Complete() {
    Advance(total_);
}

void PackageFeed::Abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
}

std::int64_t PackageFeed::Read(std::uint64_t offset, void* buffer, std::uint64_t size,
                               bool header) {
    std::unique_lock lock(mutex_);
    const auto deadline = waitLimit_ == kFeedNoWaitLimit
                              ? std::chrono::steady_clock::time_point::max()
                              : std::chrono::steady_clock::now() + waitLimit_;
    if (aborted_) {
        return -1;
    }
    // Bounded: the extraction reads from one thread per decoder and one more.
    if (readers_.size() < 64 &&
        std::find(readers_.begin(), readers_.end(), std::this_thread::get_id()) == readers_.end()) {
        readers_.push_back(std::this_thread::get_id());
    }
    if (offset >= total_ || size == 0) {
        return 0;
    }
    const std::uint64_t end = offset + std::min(size, total_ - offset);
    for (;;) {
        if (aborted_) {
            return -1;
        }
        if (end <= mark_ || OnDisk(offset, end)) {
            // The engine creates the file only once it starts: opened at the first read of it.
            if (fd_ < 0) {
                fd_ = ::open(FsPath(path_).c_str(), O_RDONLY | O_CLOEXEC);
            }
            const int fd = fd_;
            if (!header && end > dataReadEnd_) {
                dataReadEnd_ = end;
            }

            lock.unlock();
            const std::int64_t got = ReadFile(fd, offset, end, buffer);
            if (!header && got > 0) {
                dataBytesRead_ += static_cast<std::uint64_t>(got);
            }
            return got;
        }
        if (CopyFetched(offset, end, buffer)) {
            return static_cast<std::int64_t>(end - offset);
        }
        // Another far-ahead read may be fetching these very bytes: wait for it instead.
        if (header && offset > mark_ && offset - mark_ > kFeedFetchDistance && !fetching_) {
            return FetchAhead(lock, offset, end, size, buffer);
        }
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            changed_.wait(lock);
        } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return -1;
        }
    }
}

bool PackageFeed::CopyFetched(std::uint64_t offset, std::uint64_t end, void* buffer) const {
    for (const Fetched& f : fetched_) {
        if (f.offset <= offset && end <= f.offset + f.bytes.size()) {
            std::memcpy(buffer, f.bytes.data() + (offset - f.offset), end - offset);
            return true;
        }
    }
    return false;
}

std::int64_t PackageFeed::ReadFile(int fd, std::uint64_t offset, std::uint64_t end, void* buffer) {
    if (fd < 0) {
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    std::uint64_t at = offset;
    // Bounded: every turn reads at least one byte or ends.
    while (at < end) {
        const ssize_t got = ::pread(fd, out + (at - offset), end - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // Bytes the engine reported finished are missing: the file is not the package.
            return -1;
        }
        at += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(end - offset);
}

std::int64_t PackageFeed::FetchAhead(std::unique_lock<std::mutex>& lock, std::uint64_t offset,
                                     std::uint64_t end, std::uint64_t size, void* buffer) {
    const std::uint64_t want = std::min(total_ - offset, std::max(size, kFeedFetchMinimum));
    if (want > kFeedFetchCap - fetchedBytes_) {
        return -1;
    }
    // Counted before the request goes out, so a failing server is not asked past the cap.
    fetchedBytes_ += want;
    fetching_ = true;
    lock.unlock();
    Bytes bytes;
    const bool ok = fetch_ && fetch_(offset, want, bytes) && bytes.size() == want;
    lock.lock();
    fetching_ = false;
    changed_.notify_all();
    if (!ok || aborted_) {
        return -1;
    }
    fetched_.push_back({offset, std::move(bytes)});
    std::memcpy(buffer, fetched_.back().bytes.data(), end - offset);
    return static_cast<std::int64_t>(end - offset);
}

RangeFetch FetchFromTask(const ResolvedLink& link, const std::string& caBundle) {
    // The engine sends the task's own header lines in place of its built-in ones of the same
    // name, so the referer and agent options count only where those lines are missing.
    Text headers = link.header;
    if (!link.referer.empty()) {
        // "*" tells the engine to send the download's own address.
        AppendMissingHeader(
            headers, "Referer:", "Referer: " + (link.referer == "*" ? link.url : link.referer));
    }
    if (!link.userAgent.empty()) {
        AppendMissingHeader(headers, "User-Agent:", "User-Agent: " + link.userAgent);
    }
    // The engine asks for no compression; the bytes must arrive as the file holds them.
    AppendMissingHeader(headers, "Accept-Encoding:", "Accept-Encoding: identity");
    RangeSource source{.url = link.url, .caBundle = caBundle};
    for (Text& line : SplitText(headers, "\r\n")) {
        if (!line.empty()) {
            source.headerLines.push_back(std::move(line));
        }
    }
    return [source = std::move(source)](std::uint64_t offset, std::uint64_t size, Bytes& bytes) {
        if (size == 0) {
            return false;
        }
        RangeFetchOptions options;
        // Any other request's limits: a minute to connect and one for the whole answer, and a
        // session's redirect cap. The package's size is not known here: any total goes, but
        // the range must be exactly the one asked.
        options.connectLimit = kFeedFetchLimit;
        options.requestLimit = kFeedFetchLimit;
        options.stallLimit = std::chrono::seconds(0);
        options.maxRedirects = kSessionMaxRedirects;
        options.unknownTotalAllowed = true;
        // The header blocks may take as much as the body, so a small range still leaves room
        // for them.
        constexpr std::size_t kHeaderRoom = 64 << 10;
        options.maxHeaderBytes = std::max<std::size_t>(size, kHeaderRoom);
        RangeFault fault = RangeFault::None;
        std::string error;
        Bytes fetched;
        if (!FetchRangeToMemory(source, {offset, offset + size}, options, fetched, fault, error) ||
            fetched.size() != size) {
            return false;
        }
        bytes = std::move(fetched);
        return true;
    };
}

}  // namespace corvane
