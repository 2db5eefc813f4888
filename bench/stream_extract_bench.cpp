// Extracts one archive through the library's streaming entry, the way it runs while the
// package downloads, but with every byte already on disk: so it measures libarchive's decoding
// and the writing alone. Prints the seconds it took and exits non-zero when it failed; on the
// error output, the peak memory of this process and of the decoder child it had.
//
//   stream_extract_bench ARCHIVE STAGING_DIR

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "archiver/sevenzip_api.h"
#include "core/installer/memory_library.h"
#include "embedded/archiver_image.h"

namespace {

int64_t ReadAt(void* context, uint64_t offset, void* buffer, uint64_t size, int) {
    const int fd = *static_cast<int*>(context);
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, static_cast<char*>(buffer) + done, size - done,
                                static_cast<off_t>(offset + done));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

// This process's peak resident memory in KiB, as the kernel counts it.
long PeakKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE STAGING_DIR\n", argv[0]);
        return 2;
    }
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto library = corvane::MemoryLibrary::Load(corvane::embedded::ArchiverImage());
    const auto stream =
        library ? reinterpret_cast<SevenZipStreamFunction>(library->GetExport("SevenZipStream"))
                : nullptr;
    if (stream == nullptr) {
        std::fprintf(stderr, "the archive library could not be mapped\n");
        return 1;
    }
    std::string report(8192, '\0');
    const int result = stream(argv[1], argv[2], static_cast<uint64_t>(info.st_size), &ReadAt, &fd,
                              report.data(), static_cast<uint32_t>(report.size()));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    close(fd);
    if (result != 0) {
        std::fprintf(stderr, "%s\n", report.c_str());
        return 1;
    }
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::fprintf(stderr, "peak memory: this process %.1f MiB, its decoder child %.1f MiB\n",
                 static_cast<double>(PeakKib()) / 1024,
                 static_cast<double>(children.ru_maxrss) / 1024);
    std::printf("%.3f\n", took.count());
    return 0;
}
