#pragma once

// What the extraction engines share: the events they report while they work and the outcome
// they hand back for the report.

#include <cstdint>
#include <string>
#include <vector>

#include "archiver/command_line.h"

namespace corvane::archiver {

// Told about the work as it goes. Each call answers false when the extraction is to stop.
class ExtractionEvents {
  public:
    virtual ~ExtractionEvents() = default;
    // A file starts: its name in the archive, the path written below the target, its size.
    virtual bool FileBegins(const std::string& name, const std::string& written,
                            std::uint64_t size) = 0;
    // Bytes of the current file written so far, and of the whole archive when known (0 for
    // totalBytes when not).
    virtual bool Progress(std::uint64_t fileWritten, std::uint64_t doneBytes,
                          std::uint64_t totalBytes) = 0;
};

struct ExtractionOutcome {
    std::vector<std::string> errors;  // texts for the "ERROR:" lines, UTF-8
    bool cancelled = false;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// In process, with libarchive: every format it reads. Entries go through CheckEntryPath and
// SafeWriter; a refused entry is skipped and reported, the others are written. The library
// runs this (and ExtractWith7zz) into a staging directory (see staged_move.h), so a report
// with any error leaves the real target untouched.
void ExtractWithLibarchive(const ExtractRequest& request, ExtractionEvents& events,
                           ExtractionOutcome& outcome);

// With 7-Zip's own program as a child, which decodes 7z archives on several threads. The
// archive's list is checked first, and nothing is extracted when an entry is refused. False
// (with nothing done) when the program cannot be started.
bool ExtractWith7zz(const ExtractRequest& request, ExtractionEvents& events,
                    ExtractionOutcome& outcome);

// Whether the file begins with the 7z signature.
bool Is7zArchive(const std::string& path);

}  // namespace corvane::archiver
