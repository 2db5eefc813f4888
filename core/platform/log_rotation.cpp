#include "core/platform/log_rotation.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/platform/paths.h"

namespace corvane {

bool RotateLogIfFull(std::string_view folder, std::string_view name, std::uint64_t limitBytes,
                     int fileCount, std::uint64_t adding) {
    std::error_code error;
    const std::filesystem::path base = FsPath(folder);
    const auto numbered = [&base, name](int n) {
        return base / (n == 0 ? std::string(name) : std::string(name) + "." + std::to_string(n));
    };
    const auto size = std::filesystem::file_size(numbered(0), error);
    if (error || size + adding <= limitBytes) {
        return false;
    }
    std::error_code ignored;
    std::filesystem::remove(numbered(fileCount - 1), ignored);
    for (int n = fileCount - 2; n >= 0; --n) {
        std::filesystem::rename(numbered(n), numbered(n + 1), ignored);
    }
    return true;
}

}  // namespace corvane
