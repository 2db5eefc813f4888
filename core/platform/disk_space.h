#pragma once

// Disk queries of the install flow and the start command, on GBK paths.

#include <cstdint>
#include <string_view>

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

}  // namespace corvane
