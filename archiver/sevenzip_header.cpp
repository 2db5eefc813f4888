/*
 * Locates a 7z's header from the package's first bytes and fetches it through the caller's reader,
 * so nothing before it has to be read. The signature header gives the place, and the fetched
 * header then tells whether it is itself packed, in which case its packed bytes are read as well.
 * Sizes and offsets come from the package, so they are checked against its bounds before a read
 * relies on them.
 */
#include "archiver/sevenzip_header.h"

#include <cstring>

#include "core/text/byte_order.h"

namespace corvane {

namespace {

// 7z's variable-length number: the first byte's leading one bits count the bytes that follow.
bool ReadNumber(std::string_view bytes, std::size_t& at, std::uint64_t& value) {
    if (at >= bytes.size()) {
        return false;
    }
    const auto first = static_cast<unsigned char>(bytes[at++]);
    unsigned char mask = 0x80;
    value = 0;
    for (int i = 0; i < 8; ++i) {
        if ((first & mask) == 0) {
            // The first byte's remaining low bits are the value's highest: 0x81 0x02 gives 0x02 +
            // (1 << 8) = 258.
            value |= static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i);
            return true;
        }
        if (at >= bytes.size()) {
            return false;
        }
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at++])) << (8 * i);
        mask >>= 1;
    }
    return true;
}

}  // namespace

bool LooksLikeSevenZip(std::string_view firstBytes) {
    static constexpr unsigned char kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    return firstBytes.size() >= sizeof kSignature &&
           std::memcmp(firstBytes.data(), kSignature, sizeof kSignature) == 0;
}

bool SevenZipHeaderPlace(std::string_view firstBytes, std::uint64_t packageSize,
                         std::uint64_t& offset, std::uint64_t& size) {
    if (firstBytes.size() < kSevenZipStart || !LooksLikeSevenZip(firstBytes)) {
        return false;
    }
    const std::uint64_t relative = LittleEndian(firstBytes, 12, 8);
    size = LittleEndian(firstBytes, 20, 8);
    // Checked before the addition, so that a huge pointer cannot wrap around to a small offset.
    if (relative > packageSize) {
        return false;
    }
    offset = kSevenZipStart + relative;
    // Subtracting, once offset is known to fit, avoids the overflow that offset + size could have.
    return offset <= packageSize && size <= packageSize - offset && size > 0 &&
           size <= kSevenZipMaxHeader;
}

bool EncodedHeaderRange(std::string_view header, std::pair<std::uint64_t, std::uint64_t>& range) {
    // kEncodedHeader, then its pack info: the position, the count of streams, their sizes.
    if (header.size() < 2 || header[0] != 0x17 || header[1] != 0x06) {
        return false;
    }
    std::size_t at = 2;
    std::uint64_t position = 0, streams = 0;
    // The cap on position keeps the sums for the range below within 64 bits.
    if (!ReadNumber(header, at, position) || !ReadNumber(header, at, streams) ||
        at >= header.size() || header[at++] != 0x09 || position > (std::uint64_t{1} << 62)) {
        return false;
    }
    std::uint64_t total = 0;
    // A false stream count ends the loop early, since each size takes at least one byte of the
    // header.
    for (std::uint64_t i = 0; i < streams; ++i) {
        std::uint64_t size = 0;
        if (!ReadNumber(header, at, size) || size > kSevenZipMaxHeader) {
            return false;
        }
        total += size;
        if (total > kSevenZipMaxHeader) {
            return false;
        }
    }
    // The streams lie back to back: position 100 with sizes 20 and 30 gives [132, 182).
    range = {kSevenZipStart + position, kSevenZipStart + position + total};
    return true;
}

HeaderFetch FetchSevenZipHeader(std::string_view firstBytes, std::uint64_t packageSize,
                                const PackageReader& read, SevenZipHeaderBytes& bytes) {
    std::uint64_t headerSize = 0;
    if (!SevenZipHeaderPlace(firstBytes, packageSize, bytes.headerOffset, headerSize)) {
        return HeaderFetch::Lies;
    }
    if (!read(bytes.headerOffset, headerSize, bytes.header)) {
        return HeaderFetch::ReadFailed;
    }
    bytes.packedHeader = EncodedHeaderRange(bytes.header, bytes.packedRange);
    // A header that could not be parsed as packed also ends here as Fetched, with packed left
    // untouched.
    if (!bytes.packedHeader) {
        return HeaderFetch::Fetched;
    }
    const auto [from, to] = bytes.packedRange;
    if (from < kSevenZipStart || to > bytes.headerOffset) {
        return HeaderFetch::Lies;
    }
    return read(from, to - from, bytes.packed) ? HeaderFetch::Fetched : HeaderFetch::ReadFailed;
}

}  // namespace corvane
