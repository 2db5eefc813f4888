/*
 * Loops over write and pwrite until the view is empty, dropping from its front what each call
 * accepted. Empty data succeeds without a system call.
 */
#include "core/process/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace corvane {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool WriteAllAt(int fd, std::uint64_t offset, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // The offset moves with the view: 10 bytes at 100 with 4 written continue with 6 at 104.
        offset += static_cast<std::uint64_t>(n);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace corvane
