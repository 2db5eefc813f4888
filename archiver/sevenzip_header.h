#pragma once

// Where a 7z keeps its header, read from its first bytes: shared by the extraction that runs
// while the package downloads and by the program's updates, which both fetch the header ahead
// of the bytes before it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// The signature header's length: packed streams start right after it.
inline constexpr std::uint64_t kSevenZipStart = 32;
// A header past this is no game's: the readers refuse it rather than fetching it.
inline constexpr std::uint64_t kSevenZipMaxHeader = 512u << 20;

// Whether the first bytes are a 7z's signature.
bool LooksLikeSevenZip(std::string_view firstBytes);

// The signature header's pointer to the archive's header: its offset from the start of the
// package and its size. False for a package that is no 7z or whose pointer lies (outside the
// package, empty, or past kSevenZipMaxHeader).
bool SevenZipHeaderPlace(std::string_view firstBytes, std::uint64_t packageSize,
                         std::uint64_t& offset, std::uint64_t& size);

// When the header is itself packed ("kEncodedHeader"), the [offset, end) range of its packed
// bytes in the package, which lie before it. False for a plain header or one that cannot be
// read that far.
bool EncodedHeaderRange(std::string_view header, std::pair<std::uint64_t, std::uint64_t>& range);

// What a listing of a 7z needs besides its first bytes, fetched ahead of the bytes before it:
// the header, and for a packed header its packed bytes, which lie before it.
struct SevenZipHeaderBytes {
    std::uint64_t headerOffset = 0;
    std::string header;
    bool packedHeader = false;
    std::pair<std::uint64_t, std::uint64_t> packedRange;  // [offset, end) when packedHeader
    std::string packed;
};

enum class HeaderFetch {
    Fetched,
    Lies,        // the pointer, or a packed header's range, lies outside where it can be
    ReadFailed,  // `read` failed
};

// Reads `length` bytes from `offset` of the package into `out`; false when it cannot.
using PackageReader =
    std::function<bool(std::uint64_t offset, std::uint64_t length, std::string& out)>;

// Fetches the header of the 7z whose first bytes are `firstBytes` through `read`, and a packed
// header's bytes after it. The readers that go on to list the archive from a sparse copy all
// need these same bytes, checked the same way.
HeaderFetch FetchSevenZipHeader(std::string_view firstBytes, std::uint64_t packageSize,
                                const PackageReader& read, SevenZipHeaderBytes& bytes);

}  // namespace corvane
