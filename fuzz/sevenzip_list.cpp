// The listing 7-Zip prints of an archive ("7zz l -slt -ba"), which decides what the stream
// path writes: the archive comes from outside, so its names, sizes and times are anything.

#include "archiver/command_line.h"
#include "archiver/sevenzip_stream.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::archiver;
    const std::string listing(corvane::fuzz::AsText(data, size));

    const std::vector<ListedEntry> entries = ParseList(listing);
    ExtractRequest request;
    request.overwrite = OverwriteMode::All;
    const bool streams = CanStream(request, entries);
    for (const ListedEntry& entry : entries) {
        FUZZ_CHECK(entry.modified.tv_nsec >= 0 && entry.modified.tv_nsec < 1000000000);
        FUZZ_CHECK(!streams || !entry.isLink);
    }
    return 0;
}
