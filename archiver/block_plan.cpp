/*
 * Works out whether a 7z package can be decoded block by block while most of it is still to come.
 * PlanBlocks reads the first bytes, fetches the header through the same read routine, places both
 * at their own offsets in a sparse temporary file and has the 7zz program list it. The parsed list
 * goes to CheckBlockPlan, which counts blocks and unpacked bytes and refuses a layout that cannot
 * be split. Each step that fails returns false with a reason in `why`.
 */
#include "archiver/block_plan.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "archiver/child_process.h"
#include "archiver/sevenzip_header.h"
#include "core/process/write_all.h"

namespace corvane::archiver {

namespace {

// Listing reads the header only; a 7-Zip that says nothing this long is not coming back.
constexpr std::chrono::seconds kListStall(60);
// A game's list is a few MiB at most; a header that lists past this is refused.
constexpr std::size_t kListLimit = 64 << 20;

// True only when all `size` bytes arrived; after a failure `bytes` keeps its full length, with
// zeros where nothing was read.
bool ReadExactly(const StreamPackage& package, std::uint64_t offset, std::uint64_t size,
                 std::string& bytes) {
    bytes.assign(size, '\0');
    std::uint64_t done = 0;
    // Bounded: every turn reads at least one byte or ends.
    while (done < size) {
        const std::int64_t got =
            package.read(package.context, offset + done, bytes.data() + done, size - done, 1);
        // An answer longer than what was asked for counts as a failure too: adding it would carry
        // `done` past `size`.
        if (got <= 0 || static_cast<std::uint64_t>(got) > size - done) {
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

// A sparse file of the package's size holding only `pieces`; removed with this object.
class SparseCopy {
  public:
    ~SparseCopy() {
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    bool Make(std::uint64_t size,
              const std::vector<std::pair<std::uint64_t, const std::string*>>& pieces) {
        const char* dir = getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/corvane-list-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            return false;
        }
        // Set only once the file exists, so the destructor unlinks nothing when mkstemp failed.
        path_ = name;
        // Extends the file without writing data: the gaps read as zeros, and the header sits at
        // the offset the signature bytes give for it.
        bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
        for (const auto& [offset, bytes] : pieces) {
            ok = ok && WriteAllAt(fd, offset, *bytes);
        }
        // close comes first in the condition so the descriptor is released even when a write
        // failed.
        return close(fd) == 0 && ok;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

bool CheckBlockPlan(BlockPlan& plan, std::string& why) {
    plan.blocks = 0;
    plan.unpackedBytes = 0;
    for (const ListedEntry& entry : plan.entries) {
        if (entry.isLink) {
            why = "the archive holds links";
            return false;
        }
        const bool hasData = !entry.isDir && entry.size > 0;
        // Data and block must go together: a file with bytes but no block is refused, and so is a
        // directory or empty file that names one.
        if (hasData != (entry.block >= 0) || (hasData && !entry.hasCrc) || entry.block < -1) {
            why = "the list does not place \"" + entry.path + "\" in a block";
            return false;
        }
        if (!hasData) {
            continue;
        }
        // Blocks hold consecutive files, in order: a file's block is its predecessor's or the
        // next one.
        if (entry.block != plan.blocks - 1 && entry.block != plan.blocks) {
            why = "the list names blocks out of order";
            return false;
        }
        // Blocks 0, 0, 1 raise the count to 1, 1, 2; a following 3 is refused, being neither 1 nor
        // 2.
        plan.blocks = entry.block + 1;
        plan.unpackedBytes += entry.size;
    }
    return true;
}

bool PlanBlocks(const StreamPackage& package, BlockPlan& plan, std::string& why) {
    plan = {};
    std::string first;
    if (package.size < kSevenZipStart || !ReadExactly(package, 0, kSevenZipStart, first)) {
        why = "the package's first bytes cannot be read";
        return false;
    }
    if (!LooksLikeSevenZip(first)) {
        why = "not a 7z";
        return false;
    }
    SevenZipHeaderBytes header;
    const PackageReader read = [&](std::uint64_t offset, std::uint64_t length, std::string& out) {
        return ReadExactly(package, offset, length, out);
    };
    if (FetchSevenZipHeader(first, package.size, read, header) != HeaderFetch::Fetched) {
        why = "the 7z header cannot be had";
        return false;
    }
    // Holds pointers into `first` and `header`, which must stay unchanged until Make has written
    // them.
    std::vector<std::pair<std::uint64_t, const std::string*>> pieces = {
        {0, &first}, {header.headerOffset, &header.header}};
    if (header.packedHeader) {
        pieces.emplace_back(header.packedRange.first, &header.packed);
    }
    SparseCopy copy;
    if (!copy.Make(package.size, pieces)) {
        why = "no room for the header's copy";
        return false;
    }
    ChildProcess lister;
    if (!lister.Start({"7zz", "l", "-slt", "-ba", "-bd", "-sccUTF-8", "-t7z", "--", copy.path()},
                      {})) {
        why = "7-Zip's program cannot be started";
        return false;
    }
    std::string listing;
    bool stalled = false;
    const int code = lister.Run(
        [&](bool out, std::string_view piece) {
            if (out) {
                listing += piece;
            }
            // Returns false once the listing passes the limit, which bounds the memory it takes.
            return listing.size() <= kListLimit;
        },
        kListStall, stalled);
    if (code != 0) {
        why = "7-Zip cannot list the header";
        return false;
    }
    plan.entries = ParseList(listing);
    return CheckBlockPlan(plan, why);
}

}  // namespace corvane::archiver
