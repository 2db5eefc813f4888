#pragma once

// The 7z fast path: 7-Zip decodes the archive to its standard output and this process splits
// the stream into the listed files and writes them, so decoding and writing run on two cores
// at once. Each file's CRC is checked against the list, so a stream that does not match the
// list can never be written as if it did.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "archiver/extraction.h"

namespace corvane::archiver {

// One "Path = …" block of `7zz l -slt -ba`.
struct ListedEntry {
    std::string path;
    std::uint64_t size = 0;
    bool isDir = false;
    bool isLink = false;
    // Permission bits from the Unix part of the attributes; 0 when the archive has none.
    mode_t mode = 0;
    bool hasTime = false;
    timespec modified{};
    bool hasCrc = false;
    std::uint32_t crc = 0;
    // The 7z block (folder) holding the entry's data; -1 for an entry without data.
    int block = -1;
};

std::vector<ListedEntry> ParseList(const std::string& text);

// How a run of 7-Zip ended: true when it did not succeed, with the outcome filled in (its
// error lines, else `failure`).
bool Judge7zzRun(int code, bool stopped, bool stalled, const std::string& errorText,
                 const std::string& failure, ExtractionOutcome& outcome);

// Whether the request and the entries suit the fast path: every entry a plain file or
// directory, no password, no selection, existing files overwritten.
bool CanStream(const ExtractRequest& request, const std::vector<ListedEntry>& entries);

// Extracts the checked `entries` of the archive below the target through the stream. False
// (with nothing written) when 7-Zip cannot be started.
bool StreamExtract(const ExtractRequest& request, const std::vector<ListedEntry>& entries,
                   ExtractionEvents& events, ExtractionOutcome& outcome);

}  // namespace corvane::archiver
