/*
 * Writes a shell script and makes it executable.
 */
#include "tests/support/script_file.h"

#include <filesystem>
#include <fstream>

namespace corvane::test {

void WriteScript(const std::string& path, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the mode changes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
}

}  // namespace corvane::test
