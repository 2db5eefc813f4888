// How long the window's event loop is held up when a streamed extraction is stopped with a large
// staging tree on disk (a download that fails over or is given up late): the stop as the window
// makes it (the tree set aside, the wait and the removal on a thread of their own) against the
// same stop followed by the wait on the loop's own thread, as it was once done.
//
//   staging_stop_bench [--size MIB] [--rounds N] [--dir DIR]
//
// Each round makes the extraction write about MIB of files from a zip on disk while the last
// entry's bytes are held back, stops it, and probes the loop every millisecond until the staging
// tree is gone. Prints each round, the medians and their ratio, with the machine's load.

#include <sys/statvfs.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/installer/memory_library.h"
#include "core/installer/streaming_install.h"
#include "embedded/archiver_image.h"
#include "tests/support/zip_maker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kProbeMs = 1;
constexpr std::uint64_t kFileBytes = 1 << 20;
// Incompressible, so its data spans the archive's last stretch: holding that stretch back keeps
// the extraction inside it, with everything before it written.
constexpr std::uint64_t kLastEntryBytes = 16 << 20;

struct Options {
    std::uint64_t sizeMiB = 1024;
    int rounds = 3;
    fs::path dir = fs::temp_directory_path() / "corvane-staging-stop-bench";
};

struct Round {
    bool ok = false;
    std::string error;
    double stagedMiB = 0;
    double worstMs = 0;      // the longest gap between two probes, less the probe's period
    double ownWorstMs = 0;   // the same, less the time the loop's thread waited for a CPU
    double goneSeconds = 0;  // from the stop until the set-aside tree was gone
};

double RunQueueWaitMs() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long ran = 0, waited = 0;
    in >> ran >> waited;
    return static_cast<double>(waited) / 1e6;
}

// A compressible file of its own bytes: the zip stays small, the staging tree large.
std::string FileContent(std::size_t index) {
    std::string block(4096, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>('a' + (i * 7 + index) % 26);
    }
    std::string content;
    content.reserve(kFileBytes);
    while (content.size() < kFileBytes) {
        content += block;
    }
    content.resize(kFileBytes);
    std::memcpy(content.data(), &index, sizeof index);
    return content;
}

bool MakePackage(const fs::path& zip, std::uint64_t sizeMiB) {
    std::vector<corvane::test::ZipEntry> entries;
    const std::uint64_t files = sizeMiB * (1 << 20) / kFileBytes;
    entries.reserve(files + 1);
    for (std::uint64_t i = 0; i < files; ++i) {
        entries.push_back(
            {"game/data/" + std::to_string(i / 64) + "/part" + std::to_string(i) + ".bin",
             FileContent(i)});
    }
    std::string noise(kLastEntryBytes, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
        const std::uint64_t value = random();
        std::memcpy(noise.data() + i, &value, 8);
    }
    entries.push_back({"game/zz-last.bin", std::move(noise)});
    return corvane::test::MakeZip(zip.string(), entries);
}

bool SetAsideTreesLeft(const fs::path& installDir) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(installDir, error)) {
        if (entry.path().filename().string().find("-gone-") != std::string::npos) {
            return true;
        }
    }
    return false;
}

Round RunOnce(const Options& options, const fs::path& zip, bool waitOnLoop) {
    Round round;
    const fs::path installDir = options.dir / "install";
    std::error_code ignored;
    fs::remove_all(installDir, ignored);
    fs::create_directories(installDir);
    const std::uint64_t total = fs::file_size(zip);

    corvane::StreamingInstall streaming;
    const auto library = corvane::MemoryLibrary::Load(corvane::embedded::ArchiverImage());
    streaming.SetLibrarySource([library] { return library; });
    // The directory at the archive's end comes ahead of the download, read from the file.
    auto fetch = [zip](std::uint64_t offset, std::uint64_t size, corvane::Bytes& bytes) {
        std::ifstream in(zip, std::ios::binary);
        bytes.resize(size);
        in.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(in.read(bytes.data(), static_cast<std::streamsize>(size)));
    };
    if (!streaming.Start(zip.string(), installDir.string(), total, fetch)) {
        round.error = "the extraction did not start";
        return round;
    }
    streaming.Advance(total - kLastEntryBytes / 2);

    // Waits until what can be written is written: the staged size stops growing.
    const fs::path staging = corvane::StagingDirectory(installDir.string());
    const auto waitLimit = Clock::now() + 600s;
    std::uint64_t staged = 0;
    for (int still = 0; still < 4 && Clock::now() < waitLimit;) {
        std::this_thread::sleep_for(250ms);
        const std::uint64_t now = corvane::StagedBytes(staging.string());
        still = now == staged && now > 0 ? still + 1 : 0;
        staged = now;
        bool succeeded = false;
        if (streaming.Finished(succeeded)) {
            round.error = "the extraction ended before the stop";
            return round;
        }
    }
    round.stagedMiB = static_cast<double>(staged) / (1 << 20);

    std::vector<std::pair<Clock::time_point, double>> probes;
    probes.reserve(1 << 20);
    Clock::time_point stoppedAt;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { probes.emplace_back(Clock::now(), RunQueueWaitMs()); });
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!SetAsideTreesLeft(installDir)) {
            round.goneSeconds = std::chrono::duration<double>(Clock::now() - stoppedAt).count();
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(200, [&] {
        stoppedAt = Clock::now();
        streaming.Stop();
        if (waitOnLoop) {
            streaming.WaitForStops();
        }
        watch.start();
    });
    QTimer::singleShot(600s, [] { QCoreApplication::quit(); });
    probe.start();
    QCoreApplication::exec();
    probe.stop();
    streaming.WaitForStops();

    for (std::size_t i = 1; i < probes.size(); ++i) {
        const double gap =
            std::chrono::duration<double, std::milli>(probes[i].first - probes[i - 1].first)
                .count() -
            kProbeMs;
        const double waited = probes[i].second - probes[i - 1].second;
        round.worstMs = std::max(round.worstMs, gap);
        round.ownWorstMs = std::max(round.ownWorstMs, gap - waited);
    }
    if (round.goneSeconds == 0) {
        round.error = "the set-aside tree was still there after ten minutes";
        return round;
    }
    round.ok = true;
    return round;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        if (arg == "--size") {
            options.sizeMiB = std::stoull(argv[++i]);
        } else if (arg == "--rounds") {
            options.rounds = std::stoi(argv[++i]);
        } else if (arg == "--dir") {
            options.dir = argv[++i];
        } else {
            return false;
        }
    }
    return options.sizeMiB > 0 && options.rounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        if (!ParseOptions(argc, argv, options)) {
            std::fprintf(stderr, "usage: %s [--size MIB] [--rounds N] [--dir DIR]\n", argv[0]);
            return 2;
        }
    } catch (const std::exception&) {
        std::fprintf(stderr, "a number was expected\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    fs::create_directories(options.dir);
    const fs::path zip = options.dir / "package.zip";
    std::printf("making a zip of %llu MiB of files...\n",
                static_cast<unsigned long long>(options.sizeMiB));
    std::fflush(stdout);
    if (!MakePackage(zip, options.sizeMiB)) {
        std::fprintf(stderr, "the zip could not be written in %s\n", options.dir.c_str());
        return 1;
    }

    std::vector<double> aside, waiting, asideOwn, waitingOwn;
    int failures = 0;
    for (int r = 0; r < options.rounds; ++r) {
        for (const bool waitOnLoop : {false, true}) {
            const Round round = RunOnce(options, zip, waitOnLoop);
            const char* name = waitOnLoop ? "wait on the loop" : "set aside      ";
            if (!round.ok) {
                std::printf("round %d %s: FAILED: %s\n", r + 1, name, round.error.c_str());
                ++failures;
                continue;
            }
            std::printf(
                "round %d %s: staged %.0f MiB, worst delay %.1f ms (own %.1f ms), tree "
                "gone after %.2f s\n",
                r + 1, name, round.stagedMiB, round.worstMs, round.ownWorstMs, round.goneSeconds);
            (waitOnLoop ? waiting : aside).push_back(round.worstMs);
            (waitOnLoop ? waitingOwn : asideOwn).push_back(round.ownWorstMs);
            std::fflush(stdout);
        }
    }
    std::error_code ignored;
    fs::remove_all(options.dir, ignored);
    using corvane::bench::Median;
    const double a = Median(aside), w = Median(waiting);
    std::printf(
        "\nworst event-loop delay during a stop, median of %d rounds (load %s):\n"
        "  set aside:        %.1f ms (own %.1f ms)\n"
        "  wait on the loop: %.1f ms (own %.1f ms)\n"
        "  set aside / wait on the loop: %.4f\n",
        options.rounds, corvane::bench::LoadAverage().c_str(), a, Median(asideOwn), w,
        Median(waitingOwn), w > 0 ? a / w : 0.0);
    return failures == 0 ? 0 : 1;
}
