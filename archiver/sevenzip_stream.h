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
#include "archiver/sevenzip_listing.h"

namespace corvane::archiver {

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
