#pragma once

// Unpacking the small ZIP archives the program carries (the engine files).

#include <string_view>

#include "core/text/text.h"

namespace corvane {

// Extracts every entry of the ZIP file at `zipPath` under `targetDir`, replacing files that
// exist. An entry whose name is absolute or climbs out with ".." is skipped, files are never
// written through a symbolic link, and a Unix file mode stored in the archive is kept (the
// engine must stay executable). True when every entry was extracted.
bool ExtractZip(std::string_view zipPath, std::string_view targetDir);

// Whether the system is 64-bit, which decides the engine flavour the program deploys.
bool IsSystem64Bit();

}  // namespace corvane
