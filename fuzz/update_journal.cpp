// An update's journal, <install folder>/.corvane/update/journal.json, followed by the next start
// after a stop: anyone may have edited it. Followed in a folder of this process, it moves and
// removes only inside that folder, or is named damaged; it never crashes the start.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/installer/package_update.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// An install folder inside a folder of this process, with a file beside it that no journal may
// reach.
const fs::path& Base() {
    static const fs::path base = [] {
        std::string folder = (fs::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        static std::string kept = folder;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(kept, ignored);
        });
        return fs::path(folder);
    }();
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const fs::path install = Base() / "install";
    const fs::path outside = Base() / "outside.txt";
    std::error_code ignored;
    fs::remove_all(install, ignored);
    fs::create_directories(UpdateFolder(install));
    std::ofstream(outside) << "outside";
    std::ofstream(install / "game.bin") << "game";
    std::ofstream(UpdateFolder(install) / "journal.json", std::ios::binary)
        << std::string(fuzz::AsText(data, size));
    std::string error;
    if (!RecoverUpdate(install, error)) {
        FUZZ_CHECK(!error.empty());
    }
    FUZZ_CHECK(fs::exists(outside));
    return 0;
}
