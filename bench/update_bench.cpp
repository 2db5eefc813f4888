// An installed game brought to its next version in place, against a whole reinstall of that
// version, for a zip and for a 7z packed in 64 MiB blocks. v2 changes 5 % of the files (those
// of one folder in twenty, as a patch touches one part of a game); the package is served by a
// loopback server with byte ranges at full speed and at 40 MiB/s.
//
// Figures, each against its peer measured in the same run:
//   - the bytes the update fetched against the changed entries' compressed size (for the 7z,
//     the blocks holding them: a block is the least that can be decoded), directory apart;
//   - the update's time against a whole reinstall: the package downloaded (libcurl, four
//     connections as the engine uses, from the same server) and extracted by 7zz.
//
//     update_bench [--size MiB] [--dir DIR] [--rate MiB/s]
//
// The default size (256 MiB) runs in a few minutes on a busy two-core machine; --size 1024
// measures the 1 GiB package. Packages are made once into DIR (default: a folder beside the
// program) and kept for the next run.

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/range_file_server.h"
#include "core/installer/install_record.h"
#include "core/installer/package_directory.h"
#include "core/installer/package_update.h"
#include "core/installer/range_fetch.h"
#include "core/installer/record_writer.h"
#include "tests/support/run_program.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 20;

// 7-Zip's program, given the time a gigabyte takes on a busy machine.
bool SevenZip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"7zz"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::RunProgram(argv, {}, std::chrono::hours(1)).exitCode == 0;
}

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Bytes that compress a little, as game data does: runs of a pseudo-random stream with
// repeated stretches.
std::string GameBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        if ((i & 4095) < 1024 && i >= 4096) {
            bytes[i] = bytes[i - 4096];
            continue;
        }
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

struct Tree {
    std::vector<std::string> files;    // relative paths
    std::vector<std::string> changed;  // those v2 changes
};

// v1 and v2 below `root`: files of 256 KiB to 4 MiB in kFolders folders; v2 differs in the
// files of one folder (5 % of them).
Tree MakeTrees(const fs::path& root, std::uint64_t totalBytes) {
    Tree tree;
    std::uint64_t made = 0;
    for (int i = 0; made < totalBytes; ++i) {
        const std::size_t size = (256u << 10) * (1 + static_cast<std::size_t>(i * 7 % 16));
        const int folder = i % kFolders;
        char name[64];
        std::snprintf(name, sizeof name, "data/%02d/file%05d.pak", folder, i);
        tree.files.push_back(name);
        if (folder == 7) {
            tree.changed.push_back(name);
        }
        made += size;
        const bool exists = fs::exists(root / "v1" / name) && fs::exists(root / "v2" / name);
        if (!exists) {
            for (const char* version : {"v1", "v2"}) {
                const bool differs = folder == 7 && std::strcmp(version, "v2") == 0;
                const fs::path path = root / version / name;
                fs::create_directories(path.parent_path());
                std::ofstream(path, std::ios::binary)
                    << GameBytes(size, static_cast<std::uint32_t>(i) + (differs ? 1000003 : 0));
            }
        }
    }
    return tree;
}

bool Pack(const fs::path& tree, const fs::path& out, bool zip) {
    if (fs::exists(out)) {
        return true;
    }
    std::vector<std::string> args = {"a", "-bd", "-bso0", "-mx=1"};
    if (zip) {
        args.push_back("-tzip");
    } else {
        args.insert(args.end(), {"-t7z", "-ms=64m"});
    }
    args.push_back(out.string() + ".tmp");
    args.push_back(tree.string() + "/.");
    fs::remove(out.string() + ".tmp");
    if (!SevenZip(args)) {
        return false;
    }
    fs::rename(out.string() + ".tmp", out);
    return true;
}

struct Download {
    std::uint64_t bytes = 0;
    bool ok = false;
};

// The whole package from `url` into `path` on `connections` connections of equal parts.
Download DownloadWhole(const std::string& url, const fs::path& path, std::uint64_t size,
                       int connections) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        return {};
    }
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const std::uint64_t part = (size + connections - 1) / connections;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            struct Sink {
                int fd;
                std::uint64_t at;
                std::atomic<std::uint64_t>* total;
            } sink{fd, part * static_cast<std::uint64_t>(c), &total};
            const std::uint64_t from = sink.at;
            const std::uint64_t to = std::min(size, from + part);
            if (from >= to) {
                return;
            }
            CURL* curl = curl_easy_init();
            const std::string range = std::to_string(from) + "-" + std::to_string(to - 1);
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
            curl_easy_setopt(
                curl, CURLOPT_WRITEFUNCTION,
                +[](char* data, std::size_t one, std::size_t n, void* user) -> std::size_t {
                    auto* s = static_cast<Sink*>(user);
                    const std::size_t length = one * n;
                    if (pwrite(s->fd, data, length, static_cast<off_t>(s->at)) !=
                        static_cast<ssize_t>(length)) {
                        return 0;
                    }
                    s->at += length;
                    *s->total += length;
                    return length;
                });
            if (curl_easy_perform(curl) != CURLE_OK) {
                failed = true;
            }
            curl_easy_cleanup(curl);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    close(fd);
    return {total.load(), !failed && total.load() == size};
}

struct Figures {
    double updateSeconds = 0;
    std::uint64_t updateBytes = 0;  // as the server read them for the update
    std::uint64_t directoryBytes = 0;
    std::uint64_t changedCompressed = 0;
    std::uint64_t changedOwn = 0;  // the changed entries' own compressed bytes
    double wholeSeconds = 0;
    double wholeDownloadSeconds = 0;
    std::string result;
};

struct Format {
    const char* name;
    bool zip;
};

// Puts v1's copies of the changed files and v1's record back, as the installation was.
void RestoreV1(const fs::path& install, const fs::path& v1, const Tree& tree,
               const InstallRecord& record) {
    for (const std::string& file : tree.changed) {
        fs::copy_file(v1 / file, install / file, fs::copy_options::overwrite_existing);
    }
    std::string error;
    WriteInstallRecord(install, record, error);
}

int Run(std::uint64_t sizeMiB, const fs::path& dir, double rateMiB) {
    std::printf("update_bench: %llu MiB, load average %s; %u cores\n",
                static_cast<unsigned long long>(sizeMiB), LoadAverage().c_str(),
                std::thread::hardware_concurrency());
    const fs::path root = dir / ("trees-" + std::to_string(sizeMiB));
    auto started = Clock::now();
    const Tree tree = MakeTrees(root, sizeMiB << 20);
    std::printf("trees: %zu files, %zu changed in v2 (ready in %.1f s)\n", tree.files.size(),
                tree.changed.size(), Seconds(started));
    std::fflush(stdout);

    int failures = 0;
    for (const Format format : {Format{"zip", true}, Format{"7z, 64 MiB blocks", false}}) {
        const std::string extension = format.zip ? ".zip" : ".7z";
        const fs::path p1 = root / ("v1" + extension);
        const fs::path p2 = root / ("v2" + extension);
        started = Clock::now();
        if (!Pack(root / "v1", p1, format.zip) || !Pack(root / "v2", p2, format.zip)) {
            std::fprintf(stderr, "7zz cannot pack the %s packages\n", format.name);
            return 1;
        }
        const std::uint64_t size = fs::file_size(p2);
        std::printf("\n%s: v2 is %.1f MiB (packages ready in %.1f s)\n", format.name,
                    static_cast<double>(size) / 1048576, Seconds(started));

        // The changed entries' compressed size, from v2's own directory.
        PackageDirectory directory;
        std::string error;
        if (!ReadPackageDirectory(p2, directory, error)) {
            std::fprintf(stderr, "v2's directory: %s\n", error.c_str());
            return 1;
        }
        std::uint64_t changedCompressed = 0;
        std::uint64_t changedOwn = 0;
        std::vector<int> blocks;
        std::uint64_t blockContent = 0;
        for (const PackageEntry& entry : directory.entries) {
            if (!std::binary_search(tree.changed.begin(), tree.changed.end(), entry.path)) {
                continue;
            }
            if (format.zip) {
                changedCompressed += entry.compressed;
                changedOwn += entry.compressed;
            } else if (entry.block >= 0 &&
                       std::find(blocks.begin(), blocks.end(), entry.block) == blocks.end()) {
                blocks.push_back(entry.block);
                changedCompressed += directory.blocks[static_cast<std::size_t>(entry.block)].length;
            }
            blockContent += entry.size;
        }
        if (!format.zip) {
            // A 7z entry's own compressed size is not stored: its share of the packed bytes.
            std::uint64_t unpacked = 0, packed = 0;
            for (const PackageEntry& entry : directory.entries) {
                unpacked += entry.size;
            }
            for (const PackageBlock& block : directory.blocks) {
                packed += block.length;
            }
            changedOwn = static_cast<std::uint64_t>(
                static_cast<double>(blockContent) * static_cast<double>(packed) /
                static_cast<double>(std::max<std::uint64_t>(unpacked, 1)));
            std::printf("the changed files lie in %zu of %zu blocks\n", blocks.size(),
                        directory.blocks.size());
        }

        // v1 installed once, with its record; each run puts it back.
        const fs::path install = root / ("install" + extension);
        fs::remove_all(install);
        fs::create_directories(install);
        if (!SevenZip({"x", "-y", "-bd", "-bso0", "-o" + install.string(), p1.string()}) ||
            !RecordInstallation(p1, install, {"", fs::file_size(p1), "", ""}, error)) {
            std::fprintf(stderr, "cannot install v1: %s\n", error.c_str());
            return 1;
        }
        InstallRecord v1Record;
        LoadInstallRecord(install, v1Record, error);

        for (const double rate : {0.0, rateMiB}) {
            Figures figures;
            const auto bytesPerSecond = static_cast<std::uint64_t>(rate * 1048576);
            RangeFileServer server;
            if (!server.Start(p2.string(), "/v2" + extension, 8, bytesPerSecond)) {
                std::fprintf(stderr, "the range server does not start\n");
                return 1;
            }
            const std::string load = LoadAverage();

            // The update.
            RestoreV1(install, root / "v1", tree, v1Record);
            server.ResetStats();
            UpdateRequest request;
            request.package.url = server.Url();
            request.installDir = install;
            request.record = v1Record;
            std::atomic<bool> cancel{false};
            started = Clock::now();
            const UpdateOutcome outcome = RunPackageUpdate(request, cancel, {});
            figures.updateSeconds = Seconds(started);
            figures.updateBytes = server.Stats().bytesRead.load();
            figures.directoryBytes = outcome.fetched - outcome.toFetch;
            figures.changedCompressed = changedCompressed;
            figures.changedOwn = changedOwn;
            figures.result = outcome.result == UpdateOutcome::Result::Updated
                                 ? "updated"
                                 : "NOT updated: " + outcome.message;
            if (outcome.result != UpdateOutcome::Result::Updated) {
                ++failures;
            }

            // The whole reinstall: the package downloaded, then extracted into a fresh folder.
            const fs::path whole = root / ("whole" + extension);
            const fs::path wholeDir = root / ("reinstall" + extension);
            fs::remove_all(wholeDir);
            started = Clock::now();
            const Download download = DownloadWhole(server.Url(), whole, size, 4);
            figures.wholeDownloadSeconds = Seconds(started);
            const bool extracted =
                download.ok &&
                SevenZip({"x", "-y", "-bd", "-bso0", "-o" + wholeDir.string(), whole.string()});
            figures.wholeSeconds = Seconds(started);
            server.Stop();
            fs::remove(whole);
            fs::remove_all(wholeDir);
            if (!extracted) {
                std::fprintf(stderr, "the whole reinstall failed\n");
                return 1;
            }

            const double fetchedOverChanged =
                static_cast<double>(figures.updateBytes - figures.directoryBytes) /
                static_cast<double>(std::max<std::uint64_t>(figures.changedCompressed, 1));
            const double timeRatio = figures.updateSeconds / figures.wholeSeconds;
            std::printf(
                "  %s (load %s): %s\n"
                "    fetched %.1f MiB (directory %.1f KiB) for changed entries of %.1f MiB "
                "compressed%s: %.3fx (target <= 1.10x)\n",
                rate > 0 ? (std::to_string(static_cast<int>(rate)) + " MiB/s").c_str()
                         : "full speed",
                load.c_str(), figures.result.c_str(),
                static_cast<double>(figures.updateBytes) / 1048576,
                static_cast<double>(figures.directoryBytes) / 1024,
                static_cast<double>(figures.changedCompressed) / 1048576,
                format.zip ? "" : " (their blocks)", fetchedOverChanged);
            if (!format.zip) {
                std::printf(
                    "    against the changed files' own share of the packed bytes "
                    "(%.1f MiB): %.2fx\n",
                    static_cast<double>(figures.changedOwn) / 1048576,
                    static_cast<double>(figures.updateBytes - figures.directoryBytes) /
                        static_cast<double>(std::max<std::uint64_t>(figures.changedOwn, 1)));
            }
            std::printf("    update %.2f s, whole reinstall %.2f s (download %.2f s): %.3fx%s\n",
                        figures.updateSeconds, figures.wholeSeconds, figures.wholeDownloadSeconds,
                        timeRatio, rate > 0 ? " (target <= 0.15x)" : "");
            std::fflush(stdout);
        }
        fs::remove_all(install);
    }
    std::printf("\nload average after: %s\n", LoadAverage().c_str());
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    std::uint64_t sizeMiB = 256;
    double rate = 40;
    std::filesystem::path dir = std::filesystem::path(argv[0]).parent_path() / "update_cache";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            sizeMiB = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--rate" && i + 1 < argc) {
            rate = std::strtod(argv[++i], nullptr);
        } else {
            std::fprintf(stderr, "usage: update_bench [--size MiB] [--dir DIR] [--rate MiB/s]\n");
            return 2;
        }
    }
    if (sizeMiB < 16 || rate <= 0) {
        std::fprintf(stderr, "update_bench: --size takes 16 MiB or more, --rate more than 0\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    const int status = corvane::bench::Run(sizeMiB, dir, rate);
    curl_global_cleanup();
    return status;
}
