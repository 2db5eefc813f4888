#pragma once

// The entries an update fetched, written into its staging folder: a zip entry inflated (or
// copied) from the sparse copy of the package and checked against its CRC32, and what 7-Zip's
// program said when it could not extract a 7z's fetched blocks.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/installer/package_directory.h"

namespace corvane {

// Writes the zip entry `entry` of the sparse copy open at `mirror` into `target`; false with
// the reason in `error`: a failed write named with its cause (a full disk), else data that does
// not match its CRC32 or size.
bool ExtractZipEntry(int mirror, const PackageEntry& entry, const std::filesystem::path& target,
                     std::string& error);

// The first line of 7-Zip's output that names an error, at most 300 bytes; empty when none.
std::string SevenZipError(std::string_view said);

}  // namespace corvane
