#pragma once

// How a 7z that is still downloading splits into blocks (7-Zip's folders), each a stream of its
// own that a decoder can start at its first byte. The archive's header, which lies at its end,
// is fetched ahead through the package's read routine and listed by 7-Zip's program from a
// sparse copy that holds only the signature and the header.

#include <cstdint>
#include <string>
#include <vector>

#include "archiver/sevenzip_stream.h"
#include "archiver/stream_extraction.h"

namespace corvane::archiver {

struct BlockPlan {
    // Every entry in the archive's own order, with the block holding its data (-1: none).
    std::vector<ListedEntry> entries;
    int blocks = 0;
    std::uint64_t unpackedBytes = 0;
};

// Lists the package when it is a 7z whose entries can be decoded block by block: plain files
// and directories only, every file with data in a block and with its CRC, the blocks in the
// entries' order. False with the reason in `why` otherwise (a zip, 7-Zip's program missing, a
// header that cannot be had or read): the package is then decoded in one piece.
bool PlanBlocks(const StreamPackage& package, BlockPlan& plan, std::string& why);

// Whether the listed entries can be split that way (the checks of PlanBlocks on the list);
// false with the reason in `why`.
bool CheckBlockPlan(BlockPlan& plan, std::string& why);

}  // namespace corvane::archiver
