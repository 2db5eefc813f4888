#pragma once

// What an update changes: the new version's directory compared with the installation's record.
// Every file the installation lacks, has otherwise or was found damaged is fetched again (for
// a 7z, by the blocks holding it); every recorded file the new version no longer has goes.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/installer/install_record.h"
#include "core/installer/package_directory.h"
#include "core/installer/range_fetch.h"

namespace corvane {

struct UpdatePlan {
    // The files to write, by their cleaned path, with the entry that holds each.
    std::vector<std::pair<std::string, const PackageEntry*>> changed;
    std::vector<std::string> removes;
    std::vector<ByteRange> ranges;  // the bytes to fetch, unmerged
    std::uint64_t changedCompressed = 0;
};

// Plans the update of `record` to `directory`, whose 7z header begins at `headerOffset` (the
// package's size for a zip). False with the reason when the new version cannot be updated to
// piecewise: names the update must not write, entries it cannot read, blocks that lie. The
// plan keeps pointers into `directory`.
bool PlanUpdate(const PackageDirectory& directory, std::uint64_t headerOffset,
                const InstallRecord& record, const std::vector<FileDamage>& damage,
                UpdatePlan& plan, std::string& error);

}  // namespace corvane
