#pragma once

// Byte ranges of one file on a server, fetched by ranged GETs on several connections at once.
// Every answer is judged before its first byte is kept: it must be a 206 for exactly the
// range asked, whose Content-Range total, ETag and Last-Modified agree with what the caller
// expects of the file. Anything else stops the fetch, so bytes of two versions of a file are
// never mixed and a server that ignores ranges is never read whole by mistake.
//
// Each request runs on an HttpSession's handle, so it speaks only HTTP and HTTPS and trusts
// what every other request trusts (the system's authorities and the extra bundle beside them).
// The process must have called curl_global_init first. Nothing here raises.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// Where the file is and how to ask for it.
struct RangeSource {
    std::string url{};
    // Request header lines sent as they are; a line of the same name as one libcurl would
    // send (User-Agent, Referer, Accept-Encoding…) is sent in its place.
    std::vector<std::string> headerLines{};
    std::string userAgent{};  // "" sends none (unless a header line does)
    std::string referer{};    // "" sends none (unless a header line does)
    std::string caBundle{};   // extra trusted certificates; "" for the system's store alone
};

// What the server says of the file: what tells one version from the next.
struct ResourceIdentity {
    std::uint64_t size = 0;
    std::string etag;          // as the server sent it, quotes included
    std::string lastModified;  // as the server sent it
};

enum class RangeFault {
    None,
    NoRanges,   // the server answered a range with the whole file (200)
    Changed,    // the file's size, ETag or Last-Modified is not the one expected
    Network,    // a failed connection, an error status, a wrong range, a stall, a limit passed
    Cancelled,  // asked to stop
};

using ByteRange = std::pair<std::uint64_t, std::uint64_t>;  // [from, to)

struct RangeFetchOptions {
    // Requests under way at once.
    int connections = 4;
    // Ranges longer than this are fetched in pieces, so several connections share a long one.
    std::uint64_t pieceBytes = std::uint64_t{8} << 20;
    // The file as first seen: a size of 0, an empty ETag or Last-Modified checks nothing.
    ResourceIdentity expected;
    // Takes a Content-Range whose total is "*" (only a server that does not know the size
    // sends it); otherwise such an answer fails as an error status would.
    bool unknownTotalAllowed = false;
    // No byte for this long on a connection ends the fetch; 0: no such limit.
    std::chrono::seconds stallLimit{30};
    std::chrono::seconds connectLimit{30};
    // How long one request may take in all; 0: no limit.
    std::chrono::seconds requestLimit{0};
    long maxRedirects = 20;
    // The header blocks of one request together, redirect hops included; past it the request
    // fails.
    std::size_t maxHeaderBytes = std::size_t{256} << 10;
    const std::atomic<bool>* cancel = nullptr;
    // The bytes fetched so far, from the fetching thread.
    std::function<void(std::uint64_t bytes)> progress;
};

struct RangeProbe {
    RangeFault fault = RangeFault::None;
    std::string error;
    // Size, ETag and Last-Modified as the server gave them (the size of a 200 from its
    // Content-Length, when it sent one).
    ResourceIdentity identity;
};

// Asks for the file's first byte: the answer tells its size (from Content-Range), its ETag and
// Last-Modified, and whether ranges are honoured (NoRanges for a 200). `timeout` bounds the
// whole request and a stall in it.
RangeProbe ProbeRangeSource(const RangeSource& source, std::chrono::seconds timeout);

// Fetches every range (merged first) into the file `fd` at the range's own offset. False with
// the fault and the reason; some ranges may then be written.
bool FetchRangesToFile(const RangeSource& source, const std::vector<ByteRange>& ranges, int fd,
                       const RangeFetchOptions& options, RangeFault& fault, std::string& error);

// Fetches one non-empty range into `out`, on one connection, in one request. False with the
// fault and the reason; `out` then holds what came before the failure.
bool FetchRangeToMemory(const RangeSource& source, ByteRange range,
                        const RangeFetchOptions& options, std::string& out, RangeFault& fault,
                        std::string& error);

// The ranges sorted, with those that touch or overlap merged and empty ones dropped.
std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges);

}  // namespace corvane
