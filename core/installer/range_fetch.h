#pragma once

// Byte ranges of a package fetched from its server with libcurl: one small request that asks
// what the server says of the package, and ranged requests on several connections at once
// that write each range where it belongs in a local file. Every answer must be a 206 for
// exactly the range asked, of a package of the same size and ETag; anything else stops the
// fetch, so bytes of two versions are never mixed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/installer/install_record.h"
#include "core/installer/package_directory.h"

namespace corvane {

// Where the package is and how to ask for it (the resolved link's address and headers).
struct RemotePackage {
    std::string url;
    std::vector<std::string> headerLines;
    std::string userAgent;
    std::string referer;
    std::string caBundle;  // extra trusted certificates; "" for the system's store
};

enum class FetchFault {
    None,
    NoRanges,   // the server answered a range with the whole package (200)
    Changed,    // the package's size, ETag or Last-Modified changed meanwhile
    Network,    // a failed connection, an error status, a stall
    Cancelled,  // asked to stop
};

struct ServerAnswer {
    FetchFault fault = FetchFault::None;
    std::string error;
    // Size, ETag and Last-Modified as the server gave them.
    PackageIdentity identity;
};

// Asks for the package's first byte: the answer tells its size (from Content-Range), its ETag
// and Last-Modified, and whether ranges are honoured (NoRanges for a 200).
ServerAnswer ProbePackage(const RemotePackage& package, std::chrono::seconds timeout);

using ByteRange = std::pair<std::uint64_t, std::uint64_t>;  // [from, to)

struct FetchOptions {
    int connections = 4;
    // Ranges longer than this are fetched in pieces, so several connections share a long one.
    std::uint64_t pieceBytes = 8u << 20;
    // The package as first probed: every answer must agree with it.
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

// The ranges sorted, with those that touch or overlap merged.
std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges);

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
