#pragma once

// One copy's working directory among the copies of other publishers: the marker that says
// which copy a working directory belongs to, and the one-time adoption of the working
// directory that earlier versions kept straight in the user's data folder, shared by every
// copy.

#include <string>
#include <string_view>

#include "core/text/text.h"

namespace corvane {

// The application id of the stock build; only it may adopt the old shared working directory.
inline constexpr std::string_view kStockApplicationId = "corvane";

// The file in a working directory naming the copy it belongs to (its application id, one line).
Text WorkDirMarkerPath(std::string_view workDir);

// Creates the working directory when missing and writes the marker naming `applicationId` in
// it. True when both are there afterwards.
bool MarkWorkDir(std::string_view workDir, std::string_view applicationId);

// The application id a working directory's marker names; empty without a marker (a missing,
// unreadable or oversized file, or anything but a regular file).
std::string WorkDirOwner(std::string_view workDir);

enum class OldWorkDir {
    Absent,   // there is no old working directory, or this copy is not the stock build
    Moved,    // it was the stock build's: it is now `workDir`
    NotOurs,  // no marker of the stock build inside (or no directory of its own): left alone
    InUse,    // a program of the old layout holds the old lock: left alone for now
    Kept,     // this copy has a working directory already: the old one is left alone
    Failed    // the move failed: the old one is left as it was
};

// For the stock build only: the old working directory, dataHome + "datatemp", becomes
// `workDir` when its marker names the stock id, no program of the old layout runs (nobody
// holds dataHome + "corvane.lock") and `workDir` does not exist yet. Whatever else is found
// there is left exactly as it is: another copy's data is never moved nor deleted. The caller
// holds its own copy's lock.
OldWorkDir AdoptOldWorkDir(std::string_view dataHome, std::string_view applicationId,
                           std::string_view workDir);

}  // namespace corvane
