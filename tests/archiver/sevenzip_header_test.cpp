// The header of a 7z fetched ahead of the bytes before it, as the extraction of a package still
// downloading and the program's updates both do: what is read, in which order, and what a
// pointer that lies or a read that fails gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archiver/sevenzip_header.h"

namespace corvane {
namespace {

constexpr std::uint64_t kPackageSize = 200;
constexpr std::uint64_t kRelativeHeader = 100;  // the header starts at 32 + 100
constexpr std::uint64_t kHeaderOffset = kSevenZipStart + kRelativeHeader;

void PutLittleEndian(std::string& bytes, std::size_t at, std::uint64_t value, int length) {
    for (int i = 0; i < length; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A package of kPackageSize distinct bytes whose signature header points `relative` bytes past
// itself to a header of `header.size()` bytes, placed there when it fits.
std::string Package(std::uint64_t relative, const std::string& header) {
    std::string bytes(kPackageSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    const std::string signature = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C', 0, 4};
    bytes.replace(0, signature.size(), signature);
    PutLittleEndian(bytes, 12, relative, 8);
    PutLittleEndian(bytes, 20, header.size(), 8);
    if (kSevenZipStart + relative + header.size() <= bytes.size()) {
        bytes.replace(kSevenZipStart + relative, header.size(), header);
    }
    return bytes;
}

// A packed header's pack info: its streams start `position` bytes past the signature header.
std::string PackedHeader(unsigned char position, unsigned char size) {
    return {'\x17', '\x06', static_cast<char>(position), '\x01', '\x09', static_cast<char>(size),
            '\x00', '\x00'};
}

using Range = std::pair<std::uint64_t, std::uint64_t>;  // offset, length

struct HeaderCase {
    const char* name;
    std::string package;
    std::uint64_t failingOffset;  // a read from here fails; kPackageSize: none does
    HeaderFetch result;
    std::vector<Range> reads;
    bool packedHeader;
    Range packedRange;  // [offset, end)
};

std::vector<HeaderCase> HeaderCases() {
    const std::string plain = {'\x01', '\x04', '\x06', '\x00'};
    const std::string packed = PackedHeader(10, 20);
    return {
        {"a plain header is read alone",
         Package(kRelativeHeader, plain),
         kPackageSize,
         HeaderFetch::Fetched,
         {{kHeaderOffset, plain.size()}},
         false,
         {}},
        {"a packed header's bytes are read after it",
         Package(kRelativeHeader, packed),
         kPackageSize,
         HeaderFetch::Fetched,
         {{kHeaderOffset, packed.size()}, {42, 20}},
         true,
         {42, 62}},
        {"a pointer past the package reads nothing",
         Package(kPackageSize, plain),
         kPackageSize,
         HeaderFetch::Lies,
         {},
         false,
         {}},
        {"packed bytes that reach into the header lie",
         Package(kRelativeHeader, PackedHeader(95, 20)),
         kPackageSize,
         HeaderFetch::Lies,
         {{kHeaderOffset, packed.size()}},
         true,
         {127, 147}},
        {"a header that cannot be read",
         Package(kRelativeHeader, packed),
         kHeaderOffset,
         HeaderFetch::ReadFailed,
         {{kHeaderOffset, packed.size()}},
         false,
         {}},
        {"packed bytes that cannot be read",
         Package(kRelativeHeader, packed),
         42,
         HeaderFetch::ReadFailed,
         {{kHeaderOffset, packed.size()}, {42, 20}},
         true,
         {42, 62}},
    };
}

TEST(SevenZipHeader, TheHeaderAndItsPackedBytesAreFetchedAheadAndChecked) {
    for (const HeaderCase& c : HeaderCases()) {
        SCOPED_TRACE(c.name);
        std::vector<Range> reads;
        const PackageReader read = [&](std::uint64_t offset, std::uint64_t length,
                                       std::string& out) {
            reads.emplace_back(offset, length);
            if (offset == c.failingOffset || offset + length > c.package.size()) {
                return false;
            }
            out = c.package.substr(offset, length);
            return true;
        };
        SevenZipHeaderBytes bytes;
        EXPECT_EQ(
            FetchSevenZipHeader(c.package.substr(0, kSevenZipStart), kPackageSize, read, bytes),
            c.result);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(bytes.packedHeader, c.packedHeader);
        if (c.result != HeaderFetch::Fetched) {
            continue;
        }
        EXPECT_EQ(bytes.headerOffset, kHeaderOffset);
        EXPECT_EQ(bytes.header, c.package.substr(kHeaderOffset, c.reads[0].second));
        if (c.packedHeader) {
            EXPECT_EQ(bytes.packedRange, c.packedRange);
            EXPECT_EQ(bytes.packed, c.package.substr(c.packedRange.first,
                                                     c.packedRange.second - c.packedRange.first));
        }
    }
}

}  // namespace
}  // namespace corvane
