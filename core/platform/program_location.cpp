/*
 * Follows the /proc/self/exe link to the executable, keeps its parent folder with a final slash
 * and converts that from UTF-8 to GBK.
 */
#include "core/platform/program_location.h"

#include <filesystem>
#include <system_error>

#include "core/text/encoding.h"

namespace corvane {

Text ProgramDirectory() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty()) {
        return {};
    }
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return Utf8ToGbk(dir);
}

}  // namespace corvane
