#pragma once

#include <string>
#include <vector>

namespace corvane::test {

struct ZipEntry {
    std::string name;  // stored as given, "../x" and "/x" included
    std::string content;
    unsigned mode = 0;  // a Unix mode to record, or 0 for none
    // A size to declare in the headers in place of the content's own (with the CRC of that
    // many bytes of it), or 0 for the true size: a zip that lies about what it unpacks to.
    unsigned long declaredSize = 0;
};

// Writes a ZIP file with `entries` to `path`; false when it cannot.
bool MakeZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace corvane::test
