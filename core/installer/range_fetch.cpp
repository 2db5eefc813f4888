/*
 * Maps the installer's option and identity types onto those of the ranged fetcher, which does the
 * network work. A probe copies the server's account of the package back out, while both kinds of
 * fetch hand the expected identity, limits and cancel flag down through ForFetcher.
 */
#include "core/installer/range_fetch.h"

#include <cerrno>
#include <cstring>

#include "core/process/write_all.h"

namespace corvane {
namespace {

RangeFetchOptions ForFetcher(const FetchOptions& options) {
    RangeFetchOptions fetcher;
    fetcher.connections = options.connections;
    fetcher.pieceBytes = options.pieceBytes;
    fetcher.expected = {options.expected.size, options.expected.etag,
                        options.expected.lastModified};
    fetcher.stallLimit = options.stallLimit;
    fetcher.cancel = options.cancel;
    fetcher.progress = options.progress;
    return fetcher;
}

}  // namespace

ServerAnswer ProbePackage(const RemotePackage& package, std::chrono::seconds timeout) {
    const RangeProbe probe = ProbeRangeSource(package, timeout);
    ServerAnswer answer;
    answer.fault = probe.fault;
    answer.error = probe.error;
    answer.identity.size = probe.identity.size;
    answer.identity.etag = probe.identity.etag;
    answer.identity.lastModified = probe.identity.lastModified;
    return answer;
}

bool FetchRanges(const RemotePackage& package, const std::vector<ByteRange>& ranges, int fd,
                 const FetchOptions& options, FetchFault& fault, std::string& error) {
    return FetchRangesToFile(package, ranges, fd, ForFetcher(options), fault, error);
}

bool RemoteSource::Read(std::uint64_t offset, std::uint64_t length, std::string& out,
                        std::string& error) {
    out.clear();
    if (length == 0) {
        return true;
    }
    RangeFetchOptions single = ForFetcher(options_);
    // The fetcher would count this one request; the callback gets the running total over the
    // source's reads below.
    single.progress = {};
    // The range is given by its end, not its length: offset 100 and length 32 ask for {100, 132}.
    if (!FetchRangeToMemory(package_, {offset, offset + length}, single, out, fault_, error)) {
        return false;
    }
    fetched_ += length;
    if (options_.progress) {
        options_.progress(fetched_);
    }
    // Kept in the sparse copy too, where 7-Zip reads the header.
    if (fd_ >= 0 && !WriteAllAt(fd_, offset, out)) {
        // fault_ stays as the fetch set it, so this failure shows only in the result and `error`.
        error = std::string("cannot keep the fetched bytes: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace corvane
