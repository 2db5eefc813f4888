#pragma once

// A 7z of several blocks decoded by several children at once, one block each at a time,
// taking the blocks in the package's order: the one the download brings next is the one the
// next free child takes. Every rule of the one-child extraction holds in each child (checked
// names, CRCs, the writer that follows no link, the watchdog); any child's failure stops the
// others and fails the whole extraction.

#include <cstdint>

#include "archiver/block_plan.h"
#include "archiver/extraction.h"
#include "archiver/stream_extraction.h"
#include "archiver/stream_session.h"

namespace corvane::archiver {

// Decodes one task of `plan` into the session's staging directory: the entries without data
// (task -1), or every entry of block `task`. Run inside a decoder child.
void ExtractBlockPart(const StreamPackage& package, StreamSession& session,
                      ExtractionOutcome& outcome, const BlockPlan& plan, int task);

// Runs the plan's tasks in up to `children` children at once, mirroring their progress into
// `session` as one. False, with nothing done, when not even the first child can be made.
bool ExtractBlocks(const StreamPackage& package, StreamSession& session, const BlockPlan& plan,
                   unsigned children, ExtractionOutcome& outcome);

}  // namespace corvane::archiver
