#pragma once

// Extraction that follows the download: while the engine still fetches the package, the
// archive library extracts what is already on disk into a staging directory inside the install
// directory. The installation that runs at the end of the download finds the files there and
// only moves them into place; when anything goes wrong on the way the staging directory is
// removed and that installation extracts the whole package as it always does.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/installer/package_feed.h"
#include "core/text/text.h"

namespace corvane {

class MemoryLibrary;

// The staging directory's name inside the install directory.
inline constexpr std::string_view kStagingDirName = ".corvane-staging";

// The staging directory for `installDir` (a GBK text, as the install box holds it).
Text StagingDirectory(std::string_view installDir);

// Whether a package of this name is extracted as it downloads: 7z and zip archives, by the
// name's extension in any letter case. Anything else waits for the whole file.
bool StreamsWhileDownloading(std::string_view packageFileName);

// Whether the extraction that followed the download is worth waiting for once the package is
// complete, rather than extracting it from the start with 7-Zip's program on every core. That
// program decodes a 7z's blocks one after another; several decoders of ours side by side take
// about 0.65 of its time on a package of game files, so such an extraction is always finished.
// One decoder alone is slower than that program, more so while the download has just ended:
// a 7z it has read less than half of when the download ends (a fast link) goes to the program.
bool WorthFinishing(std::string_view packageFileName, std::uint64_t dataRead,
                    std::uint64_t totalBytes, bool sideBySide);

// The bytes of the regular files below `directory`, not following links; 0 when it is missing.
std::uint64_t StagedBytes(std::string_view directory);

class StreamingInstall {
  public:
    // The mapped archive library the extraction runs in: the one the installation will call,
    // so it finds the extraction's session. Null when none can be mapped.
    using LibrarySource = std::function<std::shared_ptr<MemoryLibrary>()>;

    StreamingInstall() = default;
    // Stops an extraction under way and removes a staging directory nobody moved into place.
    ~StreamingInstall();
    StreamingInstall(const StreamingInstall&) = delete;
    StreamingInstall& operator=(const StreamingInstall&) = delete;

    // Without a library source nothing is ever started.
    void SetLibrarySource(LibrarySource source);

    // Starts extracting `packagePath` (`totalBytes` long, fetched by the engine) into the
    // staging directory of `installDir`; `fetch` brings the archive's directory ahead of the
    // download. Any extraction under way is stopped first. False when nothing was started.
    bool Start(const Text& packagePath, const Text& installDir, std::uint64_t totalBytes,
               RangeFetch fetch);

    // The download's progress: the bytes from the package's start that are on disk, or every
    // range of it that is.
    void Advance(std::uint64_t contiguousBytes);
    void Advance(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& onDisk);
    // The engine has the whole package on disk.
    void Complete();
    // The download failed, moved to another source or was given up: the extraction ends and
    // its staging directory goes. Returns at once: the staging directory is moved aside here,
    // and the wait for the extraction and the removal of its files happen on a thread of their
    // own.
    void Stop();
    // Waits until every stop's clean-up has ended (what a stop set aside is gone).
    void WaitForStops();

    // Whether an extraction was started and not stopped.
    bool Started() const { return feed_ != nullptr; }
    // The package and install directory of the extraction started; empty when none.
    const Text& PackagePath() const { return packagePath_; }
    const Text& InstallDir() const { return installDir_; }
    // The extraction has ended: true with `succeeded` telling how.
    bool Finished(bool& succeeded) const;
    // How much of the package the extraction has read as its entries' data.
    std::uint64_t DataRead() const {
        return feed_ ? std::min(feed_->DataBytesRead(), totalBytes_) : 0;
    }
    std::uint64_t TotalBytes() const { return totalBytes_; }
    // Whether the extraction decodes the package in several decoders side by side.
    bool SideBySide() const { return feed_ && feed_->Readers() >= 2; }

  private:
    // The extraction's thread holds its own share of the feed: a stop moves the member away.
    void Run(std::shared_ptr<MemoryLibrary> library, std::shared_ptr<PackageFeed> feed,
             std::string archivePath, std::string stagingDir, std::uint64_t totalBytes);
    void Join();

    LibrarySource librarySource_;
    std::shared_ptr<PackageFeed> feed_;
    Text packagePath_;
    Text installDir_;
    std::uint64_t totalBytes_ = 0;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> succeeded_{false};
    // The stops' clean-ups, and the count of extractions started, under one lock.
    std::mutex stopMutex_;
    std::vector<std::thread> stops_;
    std::uint64_t generation_ = 0;
};

}  // namespace corvane
