#pragma once

#include <string>
#include <vector>

namespace corvane::test {

struct ZipEntry {
    std::string name;  // stored as given, "../x" and "/x" included
    std::string content;
    unsigned mode = 0;  // a Unix mode to record, or 0 for none
};

// Writes a ZIP file with `entries` to `path`; false when it cannot.
bool MakeZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace corvane::test
