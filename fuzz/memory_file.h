#pragma once

// A file in memory that the readers of files on disk open by its path, so a harness hands
// them its input without touching the disk.

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace corvane::fuzz {

class MemoryFile {
  public:
    MemoryFile() : fd_(memfd_create("corvane-fuzz", 0)) {}
    ~MemoryFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the content and returns the path that opens it.
    std::string Hold(std::string_view bytes) {
        if (ftruncate(fd_, 0) != 0) {
            return {};
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote =
                pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (wrote <= 0) {
                return {};
            }
            done += static_cast<std::size_t>(wrote);
        }
        return "/proc/self/fd/" + std::to_string(fd_);
    }

  private:
    int fd_;
};

}  // namespace corvane::fuzz
