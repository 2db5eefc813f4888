#pragma once

// The streaming extraction decoded in a child process: the decoder's dictionary (tens of MiB)
// then never weighs on the program, and a decoder that crashes on a hostile archive takes only
// the child down. The child is forked, not executed (the library is mapped from memory and has
// no file), and asks this side over a socket for every byte of the package, tells it its
// progress and, at the end, its outcome.

#include <chrono>
#include <functional>

#include "archiver/extraction.h"
#include "archiver/stream_extraction.h"
#include "archiver/stream_session.h"

namespace corvane::archiver {

// The extraction proper, as run inside the child: reads through `package`, reports through
// `session`, fills `outcome`. The child is a copy of this process, so whatever the routine
// holds is there as it was at the fork.
using StreamExtractor = std::function<void(const StreamPackage& package, StreamSession& session,
                                           ExtractionOutcome& outcome)>;

// A child that sends nothing this long while this side is not itself waiting for the package
// has stopped answering.
constexpr std::chrono::seconds kChildSilenceLimit(30);

// Runs `extract` in a child, serving its reads through `package` on this thread, mirroring its
// progress into `session` and filling `outcome` with its result, or with the failure when the
// child dies, the session is asked to stop, or the child stops answering (it is then killed).
// The child is always reaped before this returns. False, with nothing done, when no child can
// be made: the caller then extracts in this process.
bool ExtractInChild(const StreamPackage& package, StreamSession& session,
                    ExtractionOutcome& outcome, const StreamExtractor& extract);

}  // namespace corvane::archiver
