#pragma once

// How every installation ends: the archive is extracted into a staging directory inside the
// target, and only a complete, checked extraction is moved into place. A failure anywhere
// leaves the target as it was.

#include <cstdint>
#include <functional>
#include <string>

#include "archiver/command_line.h"
#include "archiver/extraction.h"

namespace corvane::archiver {

// Moves the tree at `stagingDir` into `targetDir` by renaming, as an extraction would write
// it: a directory where a staged one goes is entered, a file replaces what is there (-aoa),
// is dropped when something is (-aos), or is renamed with a number (-aou new, -aot existing).
// Everything is checked before anything moves: a staged directory meeting a link or a file,
// a file meeting a directory, an entry named as the staging directory, and every link judged
// as the file system will resolve it once the trees are joined (CheckLinkResolution). False
// with the errors in `outcome` when a check or a move fails. `events`, when given, hears of
// each file moved and may cancel; null, the move is silent.
bool MoveStagedTree(const std::string& stagingDir, const std::string& targetDir,
                    OverwriteMode overwrite, std::uint64_t totalBytes, ExtractionEvents* events,
                    ExtractionOutcome& outcome);

// One extraction engine, run on a request whose target is the staging directory.
using StagedEngine = std::function<void(const ExtractRequest&, ExtractionOutcome&)>;

// Runs `engine` into the request's staging directory (emptied first) and moves what it wrote
// into the request's target when it reported no error and was not cancelled. The staging
// directory is removed in every case; a target directory this call created is removed again
// when nothing was installed.
void ExtractThroughStaging(const ExtractRequest& request, const StagedEngine& engine,
                           ExtractionOutcome& outcome);

}  // namespace corvane::archiver
