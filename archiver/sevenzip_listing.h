#pragma once

// The listing 7-Zip's program prints of a 7z ("7zz l -slt -ba"): a "Key = value" line for each
// property, one "Path = …" line starting each entry. Read by the extraction, which splits the
// decoded stream by it, and by the program's updates, which learn the blocks to fetch from it.
// The archive comes from outside, so its names, sizes and times are anything: numbers that are
// no numbers are marked, never trusted.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace corvane::archiver {

// One "Path = …" block of the listing.
struct ListedEntry {
    std::string path;
    std::uint64_t size = 0;
    bool isDir = false;
    bool isLink = false;
    // The first letter of the Unix part of the attributes ('-' a file, 'd', 'l', …); 0 when the
    // archive keeps no Unix attributes.
    char unixType = 0;
    // Permission bits from the Unix part of the attributes; 0 when the archive has none.
    mode_t mode = 0;
    bool hasTime = false;
    timespec modified{};
    bool hasCrc = false;
    std::uint32_t crc = 0;
    // The 7z block (folder) holding the entry's data; -1 for an entry without data, -2 for a
    // number no archive reaches.
    int block = -1;
    // The packed bytes of the block, which the listing gives on the block's first entry.
    bool hasPackedSize = false;
    std::uint64_t packedSize = 0;
    bool encrypted = false;
    // A size, CRC, block or packed size that is not a number as 7-Zip writes one.
    bool unreadable = false;
};

std::vector<ListedEntry> ParseList(const std::string& text);

}  // namespace corvane::archiver
