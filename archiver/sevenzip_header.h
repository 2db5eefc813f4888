#pragma once

// Where a 7z keeps its header, read from its first bytes: shared by the extraction that runs
// while the package downloads and by the program's updates, which both fetch the header ahead
// of the bytes before it.

#include <cstdint>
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

}  // namespace corvane
