#pragma once

// Disk queries of the install flow and the start command, on GBK paths.

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane {

// Space of the file system that holds `directory`, or its nearest existing ancestor when the
// directory does not exist yet, in whole MiB (1,048,576 bytes, truncated): usedMiB = total -
// space available to this user, freeMiB = the space available to this user, totalMiB = the file
// system's size. True when the system query succeeded; on failure all three outputs are 0. A
// relative or empty path has no ancestor to fall back on and fails.
bool QueryDiskSpace(std::string_view directory, std::int64_t& usedMiB, std::int64_t& freeMiB,
                    std::int64_t& totalMiB);

// The file's size in bytes; 0 when the file cannot be queried.
std::int64_t CompressedFileSize(std::string_view path);

// A stretch of a file: `length` bytes from `offset`.
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Gives the disk blocks under `ranges` of the file back to its file system: the file keeps its
// size and those bytes read as zeros. False when the file cannot be opened or the file system
// cannot release blocks (some ranges may have been released by then).
bool ReleaseFileRanges(std::string_view path, const std::vector<FileRange>& ranges);

}  // namespace corvane
