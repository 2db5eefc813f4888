#include "core/installer/streaming_install.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "archiver/sevenzip_api.h"
#include "core/installer/memory_library.h"
#include "core/platform/paths.h"
#include "core/text/encoding.h"

namespace corvane {

// The library stages every extraction in the folder of this name: one folder, whoever fills it.
static_assert(kStagingDirName == SEVENZIP_STAGING_DIR_NAME);

namespace {

constexpr std::uint32_t kReportSize = 32768;
// A tree deeper or larger than this is not walked to the end: the count only eases the space
// check, and a short count errs on the safe side.
constexpr std::uint64_t kMaxCountedEntries = 1'000'000;

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

std::int64_t ReadFromFeed(void* context, std::uint64_t offset, void* buffer, std::uint64_t size,
                          int header) {
    return static_cast<PackageFeed*>(context)->Read(offset, buffer, size, header != 0);
}

void RemoveTree(const Text& directory) {
    std::error_code ignored;
    std::filesystem::remove_all(FsPath(directory), ignored);
}

// A name beside the staging directory that no other stop of this process uses.
Text SetAsideName(const Text& staging) {
    static std::atomic<std::uint64_t> stops{0};
    return staging + "-gone-" + std::to_string(getpid()) + "-" + std::to_string(++stops);
}

}  // namespace

Text StagingDirectory(std::string_view installDir) {
    Text dir(installDir);
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir + std::string(kStagingDirName);
}

bool StreamsWhileDownloading(std::string_view packageFileName) {
    return EndsWithIgnoringCase(packageFileName, ".7z") ||
           EndsWithIgnoringCase(packageFileName, ".zip");
}

bool WorthFinishing(std::string_view packageFileName, std::uint64_t dataRead,
                    std::uint64_t totalBytes, bool sideBySide) {
    if (!EndsWithIgnoringCase(packageFileName, ".7z") || totalBytes == 0 || sideBySide) {
        return true;
    }
    return dataRead >= totalBytes / 2;
}

std::uint64_t StagedBytes(std::string_view directory) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(FsPath(directory), error);
    std::uint64_t total = 0;
    std::uint64_t entries = 0;
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (++entries > kMaxCountedEntries) {
            break;
        }
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) && !it->is_symlink(sizeError)) {
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError) {
                total += size;
            }
        }
    }
    return total;
}

StreamingInstall::~StreamingInstall() {
    Stop();
    WaitForStops();
}

void StreamingInstall::SetLibrarySource(LibrarySource source) {
    librarySource_ = std::move(source);
}

bool StreamingInstall::Start(const Text& packagePath, const Text& installDir,
                             std::uint64_t totalBytes, RangeFetch fetch) {
    Stop();
    {
        // From here a stop's late clean-up leaves the staging directory to this extraction.
        std::lock_guard lock(stopMutex_);
        ++generation_;
    }
    if (!librarySource_ || totalBytes == 0 || installDir.empty()) {
        return false;
    }
    std::shared_ptr<MemoryLibrary> library = librarySource_();
    if (!library || library->GetExport("SevenZipStream") == nullptr) {
        return false;
    }
    feed_ = std::make_shared<PackageFeed>(packagePath, totalBytes, std::move(fetch));
    packagePath_ = packagePath;
    installDir_ = installDir;
    totalBytes_ = totalBytes;
    finished_ = false;
    succeeded_ = false;
    // The library takes the archive's path as the installation's command line will name it,
    // and the staging directory as a file-system path.
    std::string staging = GbkToUtf8(StagingDirectory(installDir));
    try {
        thread_ = std::thread(&StreamingInstall::Run, this, std::move(library), feed_, packagePath,
                              std::move(staging), totalBytes);
    } catch (const std::system_error&) {
        feed_.reset();
        packagePath_.clear();
        installDir_.clear();
        return false;
    }
    return true;
}

void StreamingInstall::Run(std::shared_ptr<MemoryLibrary> library,
                           std::shared_ptr<PackageFeed> feed, std::string archivePath,
                           std::string stagingDir, std::uint64_t totalBytes) {
    auto stream = reinterpret_cast<SevenZipStreamFunction>(library->GetExport("SevenZipStream"));
    // The report's text is the library's own account of a failure; the installation that
    // follows shows the outcome, so it is not kept.
    std::string report(kReportSize, '\0');
    const int result = stream(archivePath.c_str(), stagingDir.c_str(), totalBytes, ReadFromFeed,
                              feed.get(), report.data(), kReportSize);
    succeeded_ = result == 0;
    finished_ = true;
}

void StreamingInstall::Advance(std::uint64_t contiguousBytes) {
    if (feed_) {
        feed_->Advance(contiguousBytes);
    }
}

void StreamingInstall::Advance(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& onDisk) {
    if (feed_) {
        feed_->Advance(onDisk);
    }
}

void StreamingInstall::Complete() {
    if (feed_) {
        feed_->Complete();
    }
}

void StreamingInstall::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void StreamingInstall::Stop() {
    if (!feed_) {
        return;
    }
    feed_->Abort();
    // The staging directory is moved aside at once, so a new extraction or installation finds
    // the place free; the extraction's writes go on into the moved tree (it writes relative to
    // the directory it opened) until it sees the abort. Waiting for it and removing what it
    // wrote happen on a thread of their own: the window never waits for either.
    const Text staging = StagingDirectory(installDir_);
    const Text aside = SetAsideName(staging);
    std::error_code moveError;
    std::filesystem::rename(FsPath(staging), FsPath(aside), moveError);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(stopMutex_);
        generation = generation_;
    }
    auto cleanUp = [this, extraction = std::move(thread_), feed = std::move(feed_), staging, aside,
                    generation]() mutable {
        if (extraction.joinable()) {
            extraction.join();
        }
        feed.reset();
        RemoveTree(aside);
        // An extraction stopped before it made its staging directory may have made it since,
        // empty; it goes unless a newer extraction has taken the place meanwhile. Only an
        // empty one: a staging directory with files is someone else's work.
        std::lock_guard lock(stopMutex_);
        if (generation == generation_) {
            std::error_code notEmpty;
            std::filesystem::remove(FsPath(staging), notEmpty);
        }
    };
    try {
        std::lock_guard lock(stopMutex_);
        stops_.emplace_back(std::move(cleanUp));
    } catch (const std::system_error&) {
        // No thread to be had: the clean-up is the caller's own work.
        cleanUp();
    }
    packagePath_.clear();
    installDir_.clear();
}

void StreamingInstall::WaitForStops() {
    std::vector<std::thread> stops;
    {
        std::lock_guard lock(stopMutex_);
        stops.swap(stops_);
    }
    for (std::thread& stop : stops) {
        stop.join();
    }
}

bool StreamingInstall::Finished(bool& succeeded) const {
    if (!finished_) {
        return false;
    }
    succeeded = succeeded_;
    return true;
}

}  // namespace corvane
