// The window's event loop while the extraction that follows the download is stopped with a
// staging tree of --size MiB in --files files: the stop as the window makes it now (the tree
// moved aside, the extraction waited for and the tree removed on a thread of their own)
// against a stop that waits for both on the window's thread, as it used to, side by side in one
// run. Prints the longest gap between two runs of a 5 ms probe timer in each, their ratio and
// the machine's load.
//
//   staging_stop_bench [--size MiB] [--files N] [--runs N] [--dir DIR]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/installer/archive_extractor.h"
#include "core/installer/streaming_install.h"
#include "core/text/encoding.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

double Load() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// Fills the staging directory of `install` with `files` files of `size` bytes in all.
void FillStaging(const fs::path& install, std::uint64_t size, int files) {
    const fs::path bulk = install / std::string(kStagingDirName) / "bulk";
    fs::create_directories(bulk);
    const std::string block(1 << 20, 'x');
    const std::uint64_t each = size / static_cast<std::uint64_t>(files);
    for (int i = 0; i < files; ++i) {
        std::ofstream out(bulk / ("file" + std::to_string(i)), std::ios::binary);
        for (std::uint64_t written = 0; written < each; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(
                                        std::min<std::uint64_t>(block.size(), each - written)));
        }
    }
}

// The longest gap, in ms, between two runs of the probe while the stop and its clean-up run.
double LongestGap(StreamingInstall& streaming, const fs::path& install, bool waitOnWindow) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    double longest = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, static_cast<double>(now - last));
        last = now;
    });
    probe.start();
    QTimer::singleShot(100, [&] {
        streaming.Stop();
        if (waitOnWindow) {
            streaming.WaitForStops();
        }
    });
    // Until every file is gone (at most a minute), the loop keeps turning.
    QTimer done;
    done.setInterval(20);
    QObject::connect(&done, &QTimer::timeout, [&] {
        bool left = false;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(install, ignored)) {
            left = left || entry.path().filename().string().starts_with(kStagingDirName);
        }
        if ((!left && clock.elapsed() > 200) || clock.elapsed() > 60000) {
            QCoreApplication::quit();
        }
    });
    done.start();
    QCoreApplication::exec();
    streaming.WaitForStops();
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::uint64_t sizeMiB = 1024;
    int files = 4096;
    int runs = 3;
    fs::path dir = fs::temp_directory_path() / "corvane-staging-stop-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size") {
            sizeMiB = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (option == "--files") {
            files = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--dir") {
            dir = argv[i + 1];
        }
    }
    ArchiveExtractor archiver;
    if (!archiver.LoadArchiver()) {
        std::fprintf(stderr, "the archive library could not be mapped\n");
        return 1;
    }
    StreamingInstall streaming;
    streaming.SetLibrarySource([&] { return archiver.SharedLibrary(); });
    const fs::path install = dir / "install";
    const fs::path package = dir / "package.7z";
    std::printf("staging tree: %llu MiB in %d files, load %.2f\n",
                static_cast<unsigned long long>(sizeMiB), files, Load());
    std::vector<double> now, before;
    for (int run = 0; run < runs; ++run) {
        for (const bool waitOnWindow : {false, true}) {
            fs::remove_all(dir);
            fs::create_directories(install);
            std::ofstream(package, std::ios::binary) << std::string(4096, '\0');
            // Nothing of the package is on disk yet: the extraction waits for its first bytes.
            if (!streaming.Start(Utf8ToGbk(package.string()), Utf8ToGbk(install.string()), 1 << 20,
                                 {})) {
                std::fprintf(stderr, "the extraction did not start\n");
                return 1;
            }
            FillStaging(install, sizeMiB << 20, files);
            const double gap = LongestGap(streaming, install, waitOnWindow);
            (waitOnWindow ? before : now).push_back(gap);
            std::printf("run %d, %s: longest gap %.1f ms\n", run + 1,
                        waitOnWindow ? "waiting on the window" : "as the window stops now", gap);
        }
    }
    std::sort(now.begin(), now.end());
    std::sort(before.begin(), before.end());
    const double a = now[now.size() / 2];
    const double b = before[before.size() / 2];
    std::printf(
        "median longest gap: now %.1f ms, waiting on the window %.1f ms, ratio %.3f, "
        "load %.2f\n",
        a, b, b > 0 ? a / b : 0.0, Load());
    fs::remove_all(dir);
    return 0;
}
