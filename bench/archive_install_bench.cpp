// Extracts one archive the way the install flow does: the carried archive library mapped
// from memory, the install command line (-r -aoa -y -mmt), no window. Prints the seconds the
// extraction took and exits non-zero when it failed.
//
//   archive_install_bench ARCHIVE TARGET_DIR

#include <chrono>
#include <cstdio>

#include "core/installer/archive_extractor.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE TARGET_DIR\n", argv[0]);
        return 2;
    }
    corvane::ArchiveExtractor archiver;
    const auto start = std::chrono::steady_clock::now();
    if (!archiver.LoadArchiver()) {
        std::fprintf(stderr, "the archive library could not be mapped\n");
        return 1;
    }
    const int result =
        archiver.Extract(nullptr, argv[1], argv[2], corvane::InstallExtractOptions());
    archiver.UnloadArchiver();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    return result == corvane::kExtractSuccess ? 0 : 1;
}
