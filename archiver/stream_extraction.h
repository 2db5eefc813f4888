#pragma once

// Extraction while the package downloads: libarchive reads the package through the program's
// read routine, which waits for bytes not yet on disk, and writes every entry into a staging
// directory. The "x" command that follows for the same archive then only moves the staged
// tree into its target.

#include <cstdint>

#include "archiver/extraction.h"
#include "archiver/sevenzip_api.h"
#include "archiver/stream_session.h"

namespace corvane::archiver {

struct StreamPackage {
    std::uint64_t size = 0;
    SevenZipStreamRead read = nullptr;
    void* context = nullptr;
};

// Extracts the package (7z or zip) into the session's staging directory, emptied first, and
// ends the session. The decoding runs in a child process (see stream_child.h), in this one only
// when no child can be made; a child that dies or stops answering fails the extraction. Any refused
// entry, damaged data or failed read fails the whole extraction, and then the staging directory is
// removed.
void ExtractStream(const StreamPackage& package, StreamSession& session,
                   ExtractionOutcome& outcome);

struct ReceivedTask;

// A decoder child's task run in this process (the decoder program's work): the whole package,
// or one task of a block plan, into the session's staging directory. The caller judges the
// outcome.
void RunDecoderTask(const ReceivedTask& task, const StreamPackage& package, StreamSession& session,
                    ExtractionOutcome& outcome);

// The "x" command's side. When a session for the request's archive stages into a directory
// whose parent is the request's target, waits for its end (telling `events` its progress) and
// moves the staged tree into the target. True when that answered the command (moved, or
// cancelled by the events); false when the normal extraction must run, with the session and
// its staging directory gone by then.
bool FinishFromSession(const ExtractRequest& request, ExtractionEvents& events,
                       ExtractionOutcome& outcome);

}  // namespace corvane::archiver
