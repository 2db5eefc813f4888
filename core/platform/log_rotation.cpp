/*
 * Shifts a log that would outgrow its limit through numbered names, then trims the shifted files
 * to that limit. The size check comes first; errors during the shift are ignored, and the result
 * is still true.
 */
#include "core/platform/log_rotation.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/platform/paths.h"
#include "core/process/write_all.h"

namespace corvane {
namespace {

// Keeps the last `limitBytes` of a file that grew past them (one written by an older version,
// or by a program that wrote into it directly): the folder's bound holds whatever was there.
void KeepTail(const std::filesystem::path& file, std::uint64_t limitBytes) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size <= limitBytes) {
        return;
    }
    const int in = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    std::string tail(static_cast<std::size_t>(limitBytes), '\0');
    // With 250 bytes and a limit of 100 the read starts at offset 150.
    const ssize_t n = pread(in, tail.data(), tail.size(), static_cast<off_t>(size - limitBytes));
    close(in);
    tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::filesystem::path cut = file.string() + ".cut";
    const int out = open(cut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        // With nowhere to put the tail the whole file goes, so the size bound still holds.
        std::filesystem::remove(file, error);
        return;
    }
    const bool written = WriteAll(out, tail);
    close(out);
    if (!written) {
        std::filesystem::remove(cut, error);
        std::filesystem::remove(file, error);
        return;
    }
    std::filesystem::rename(cut, file, error);
}

}  // namespace

bool RotateLogIfFull(std::string_view folder, std::string_view name, std::uint64_t limitBytes,
                     int fileCount, std::uint64_t adding) {
    std::error_code error;
    const std::filesystem::path base = FsPath(folder);
    const auto numbered = [&base, name](int n) {
        return base / (n == 0 ? std::string(name) : std::string(name) + "." + std::to_string(n));
    };
    const auto size = std::filesystem::file_size(numbered(0), error);
    // With a limit of 100, 90 bytes plus 10 stay and 90 plus 11 move. A missing log gives an error
    // here and nothing moves.
    if (error || size + adding <= limitBytes) {
        return false;
    }
    std::error_code ignored;
    std::filesystem::remove(numbered(fileCount - 1), ignored);
    // Highest number first, since rename replaces its target: with fileCount 3, "x.1" becomes
    // "x.2" before "x" becomes "x.1". With fileCount 1 the loop does not run, as the log itself
    // was removed above.
    for (int n = fileCount - 2; n >= 0; --n) {
        std::filesystem::rename(numbered(n), numbered(n + 1), ignored);
    }
    for (int n = 1; n < fileCount; ++n) {
        KeepTail(numbered(n), limitBytes);
    }
    return true;
}

}  // namespace corvane
