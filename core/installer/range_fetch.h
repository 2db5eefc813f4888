#pragma once

// The update's view of a package's byte ranges on its server: the ranged fetcher of core/http
// (which judges every answer against the package as first probed), with the package's identity
// as the installation's record keeps it, and a byte source that 7-Zip's header reader and the
// zip directory reader can read the new version's directory through.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/range_fetcher.h"
#include "core/installer/install_record.h"
#include "core/installer/package_directory.h"

namespace corvane {

// Where the package is and how to ask for it (the resolved link's address and headers).
using RemotePackage = RangeSource;
using FetchFault = RangeFault;

struct ServerAnswer {
    FetchFault fault = FetchFault::None;
    std::string error;
    // Size, ETag and Last-Modified as the server gave them; no digest.
    PackageIdentity identity;
};

// Asks for the package's first byte: the answer tells its size (from Content-Range), its ETag
// and Last-Modified, and whether ranges are honoured (NoRanges for a 200).
ServerAnswer ProbePackage(const RemotePackage& package, std::chrono::seconds timeout);

struct FetchOptions {
    int connections = 4;
    // Ranges longer than this are fetched in pieces, so several connections share a long one.
    std::uint64_t pieceBytes = 8u << 20;
    // The package as first probed: every answer must agree with it (its digest is not asked).
    PackageIdentity expected;
    // No byte for this long on a connection ends the fetch.
    std::chrono::seconds stallLimit{30};
    const std::atomic<bool>* cancel = nullptr;
    // The bytes written so far, from the fetching thread.
    std::function<void(std::uint64_t bytes)> progress;
};

// Fetches every range into the file `fd` at the range's own offset. False with the fault and
// the reason; some ranges may then be written.
bool FetchRanges(const RemotePackage& package, const std::vector<ByteRange>& ranges, int fd,
                 const FetchOptions& options, FetchFault& fault, std::string& error);

// The package on its server, read by ranged requests into a sparse copy on disk (so that
// 7-Zip can read what was fetched); each read checks the answer as FetchRanges does.
class RemoteSource : public ByteSource {
  public:
    RemoteSource(RemotePackage package, FetchOptions options, int mirrorFd)
        : package_(std::move(package)), options_(std::move(options)), fd_(mirrorFd) {}
    std::uint64_t Size() const override { return options_.expected.size; }
    bool Read(std::uint64_t offset, std::uint64_t length, std::string& out,
              std::string& error) override;
    FetchFault Fault() const { return fault_; }
    std::uint64_t Fetched() const { return fetched_; }

  private:
    RemotePackage package_;
    FetchOptions options_;
    int fd_;
    FetchFault fault_ = FetchFault::None;
    std::uint64_t fetched_ = 0;
};

}  // namespace corvane
