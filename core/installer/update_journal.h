#pragma once

// An update's journal, "<install folder>/.corvane/update/journal.json": what the update
// changes once every new file is staged and checked (the files to move into place, the files
// the new version dropped, the record that describes the result). Written before the first
// move, it lets the next start finish an update a stop interrupted. Anyone may have edited it:
// it is read like every file the program keeps, bounded and without waiting, and followed only
// inside the install folder.

#include <filesystem>
#include <string>
#include <vector>

#include "core/installer/install_record.h"

namespace corvane {

struct UpdateJournal {
    std::vector<std::string> moves;    // staged files, moved from the stage into place
    std::vector<std::string> removes;  // files of the old version the new one lacks
    InstallRecord record;              // the record of the new version
};

std::string UpdateJournalJson(const UpdateJournal& journal);

// Reads the journal at `path`; false with the reason in `error` for anything that is not a
// journal of this form (a FIFO, a file too large or nested too deep, a path outside the
// install folder, a damaged record).
bool ReadUpdateJournal(const std::filesystem::path& path, UpdateJournal& journal,
                       std::string& error);
bool ParseUpdateJournal(std::string_view text, UpdateJournal& journal, std::string& error);

// Follows the journal: every staged file still in `stage` moved into place (one moved before a
// stop is skipped), every dropped file removed (never through a link on the way), and the new
// record written with the times of the files as they now are.
bool ApplyUpdateJournal(const std::filesystem::path& installDir, const std::filesystem::path& stage,
                        UpdateJournal& journal, std::string& error);

}  // namespace corvane
