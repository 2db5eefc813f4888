#pragma once

// The streaming extraction decoded in a child process: the decoder's dictionary (tens of MiB)
// then never weighs on the program, and a decoder that crashes on a hostile archive takes only
// the child down. The child is the decoder program, started fresh from its file beside the
// program (never a fork of this threaded process, whose locks a copy would keep held): it is
// told its task over a socket, asks this side for every byte of the package, tells it its
// progress and, at the end, its outcome.

#include <chrono>
#include <string>

#include "archiver/decoder_task.h"
#include "archiver/extraction.h"
#include "archiver/stream_extraction.h"
#include "archiver/stream_session.h"

namespace corvane::archiver {

// A child that sends nothing this long while this side is not itself waiting for the package
// has stopped answering.
constexpr std::chrono::seconds kChildSilenceLimit(30);

// The decoder program: CORVANE_DECODER when the environment names one, else the program's own
// path followed by "-decoder" (each copy carries its own, beside it).
std::string DecoderProgram();

// Runs `task` in a decoder child, serving its reads through `package` on this thread, mirroring
// its progress into `session` and filling `outcome` with its result, or with the failure when
// the child dies, the session is asked to stop, or the child stops answering (it is then
// killed). The child is always reaped before this returns. False, with nothing done, when no
// child can be started (no decoder program): the caller then extracts in this process.
bool ExtractInChild(const StreamPackage& package, StreamSession& session,
                    ExtractionOutcome& outcome, const DecoderTask& task);

}  // namespace corvane::archiver
