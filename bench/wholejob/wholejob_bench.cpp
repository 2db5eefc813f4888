// The program's whole unattended job against doing it by hand, on loopback.
//
// Ours: `corvane --unattended` with a settings file that points the online document at the
// imitated services (tools/mock_services, a child process); the document names the package on
// a loopback server with byte ranges (bench/range_file_server), as a direct link. The program
// starts, fetches the document, resolves the link, has its engine download the package,
// installs it, starts the program inside and exits: the time runs from its start to its exit.
// By hand: `aria2c -x16 -s16 URL`, then `7zz x -mmt -aoa -y ARCHIVE -oDIR`, from the start of
// the first to the exit of the second; the download alone is the first of the two.
//
// Each package (a 7z of one block, a 7z of several blocks, a zip, each of about --size MiB of
// game-like files) is served at full speed and at --rate MiB/s. The runs alternate, ours
// first. Every installed tree must hold the packed tree's files with their sizes, or the bench
// fails. The program's peak memory is its VmHWM from /proc/PID/status, sampled every 20 ms
// while it runs (the kernel keeps the peak, so only the last 20 ms can escape it); wait4's
// ru_maxrss, which also covers the children it collected, is printed beside it.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON
//   cmake --build build-rel --target wholejob_bench
//   build-rel/bench/wholejob_bench [--size MiB] [--runs N] [--rate MiB/s] [--cache DIR]
//       [--work DIR] [--seed N] [--timeout S] [--only NAME] [--keep]
//
// --cache (default /tmp/corvane-wholejob-cache) keeps the packages for later runs; --work
// (default /tmp/corvane-wholejob) is removed at the end unless --keep or a run failed. --only
// runs the one package of that name (one-block.7z, several-blocks.7z or package.zip). The
// program and the imitated services are those of the build tree (--program, --services).

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/child_watch.h"
#include "bench/range_file_server.h"
#include "bench/wholejob/packages.h"

namespace fs = std::filesystem;

namespace corvane::bench {
namespace {

// The stock build's document, and where its program lies in the package: the document names
// the folder and the program.
constexpr const char* kDocumentId = "CorvaneDemoDocument";
constexpr const char* kLauncher = "bin/launch.sh";

struct Config {
    std::uint64_t sizeMiB = 1024;
    int runs = 5;
    std::uint64_t rateMiB = 40;
    fs::path cache = "/tmp/corvane-wholejob-cache";
    fs::path work = "/tmp/corvane-wholejob";
    std::uint64_t seed = 20261215;
    int timeoutS = 900;
    std::string only;
    bool keep = false;
    std::string program = CORVANE_PROGRAM;
    std::string services = CORVANE_MOCK_SERVICES;
};

bool ParseArguments(int argc, char** argv, Config& config) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        auto number = [&](auto& out) {
            out = static_cast<std::remove_reference_t<decltype(out)>>(std::atoll(argv[++i]));
            return out > 0;
        };
        bool ok = hasValue;
        if (arg == "--keep") {
            config.keep = ok = true;
        } else if (!hasValue) {
            ok = false;
        } else if (arg == "--size") {
            ok = number(config.sizeMiB);
        } else if (arg == "--runs") {
            ok = number(config.runs);
        } else if (arg == "--rate") {
            ok = number(config.rateMiB);
        } else if (arg == "--seed") {
            ok = number(config.seed);
        } else if (arg == "--timeout") {
            ok = number(config.timeoutS);
        } else if (arg == "--cache") {
            config.cache = argv[++i];
        } else if (arg == "--work") {
            config.work = argv[++i];
        } else if (arg == "--only") {
            config.only = argv[++i];
        } else if (arg == "--program") {
            config.program = argv[++i];
        } else if (arg == "--services") {
            config.services = argv[++i];
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr,
                         "usage: %s [--size MiB] [--runs N] [--rate MiB/s] [--cache DIR] "
                         "[--work DIR] [--seed N] [--timeout S] [--only PACKAGE] [--keep] "
                         "[--program PATH] [--services PATH]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

std::string Tail(const fs::path& file, std::size_t bytes) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// Removes what a run left, then writes every dirty page out: a run starts with a quiet disk.
void Clean(const std::vector<fs::path>& dirs) {
    std::error_code ec;
    for (const fs::path& dir : dirs) {
        fs::remove_all(dir, ec);
    }
    ::sync();
}

struct Services {
    Child child;
    fs::path root;
    std::string origin;
};

bool StartServices(const Config& config, Services& services) {
    services.root = config.work / "services";
    const fs::path portFile = config.work / "services.port";
    fs::create_directories(services.root / "documents");
    // A kept run's port file names a port nobody listens on any more.
    std::error_code ignored;
    fs::remove(portFile, ignored);
    ChildSpec spec;
    spec.argv = {config.services, "--root", services.root.string(), "--port-file",
                 portFile.string()};
    spec.errorFile = config.work / "services-errors.txt";
    if (!services.child.Start(spec)) {
        return false;
    }
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(portFile);
        int port = 0;
        if (in >> port && port > 0) {
            services.origin = "http://127.0.0.1:" + std::to_string(port);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The document of the stock build: the package as a direct link, its program, nothing else
// (no notice, no music, no picture to fetch).
void WriteDocument(const Services& services, const std::string& url) {
    const fs::path launcher = kLauncher;
    std::ofstream(services.root / "documents" / (std::string(kDocumentId) + ".txt"))
        << "网盘名称：【直连】\n分享地址：【" << url << "】\n文件夹名称：【"
        << launcher.parent_path().string() << "】\n主程序名称：【" << launcher.filename().string()
        << "】\n";
}

// The program's own lines that mark the steps of its job, in order: its window is up, the
// download starts, the installation starts, the installed program has been started.
struct Mark {
    const char* column;
    const char* line;  // what the line begins with
};
constexpr Mark kMarks[] = {{"window", "corvane: window shown"},
                           {"dl from", "corvane: downloading into"},
                           {"installing", "corvane: installing"},
                           {"installed", "corvane: installed"}};
constexpr std::size_t kMarkCount = sizeof kMarks / sizeof kMarks[0];

struct Sample {
    double seconds = 0;
    std::array<double, kMarkCount> marks{-1, -1, -1, -1};  // ours: seconds from its start
    double download = 0;                                   // by hand: aria2c alone
    long peakKiB = -1, maxRssKiB = -1;
    std::map<std::string, long> descendantPeakKiB;
};

// One run of the program; false (with the reason printed) when it did not install the tree.
// `keep`: our servers, which its leftovers are not.
bool RunOurs(const Config& config, const std::set<pid_t>& keep, const PackageSet& set,
             Sample& sample) {
    const fs::path download = config.work / "ours-download", install = config.work / "ours-install";
    const fs::path home = config.work / "ours-home", runtime = config.work / "ours-runtime";
    Clean({download, install, home, runtime});
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ChildSpec spec;
    spec.argv = {
        config.program,  "--unattended",   "--download-dir", download.string(),
        "--install-dir", install.string(), "--time-limit",   std::to_string(config.timeoutS)};
    // A first start on this machine, drawn off screen as the program does without a display.
    spec.env = {{"CORVANE_SETTINGS", (config.work / "settings.ini").string()},
                {"XDG_DATA_HOME", home.string()},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"QT_QPA_PLATFORM", std::nullopt},
                {"SDL_AUDIODRIVER", "dummy"}};
    spec.captureOut = true;
    spec.errorFile = config.work / "ours-errors.txt";
    Child child;
    if (!child.Start(spec)) {
        std::printf("FAILED: the program did not start\n");
        return false;
    }
    const ChildResult result =
        child.WaitForExit(std::chrono::seconds(config.timeoutS + 90), /*descendants=*/true);
    CollectLeftovers(keep, std::chrono::seconds(10));
    if (!result.exited || result.exitCode != 0) {
        std::printf("FAILED: the program %s; its last words:\n%s\n",
                    result.exited ? ("exited with " + std::to_string(result.exitCode)).c_str()
                                  : "did not end in time",
                    Tail(spec.errorFile, 2000).c_str());
        return false;
    }
    const std::string problem = CompareTrees(set.summary, SummarizeTree(install));
    if (!problem.empty()) {
        std::printf("FAILED: the program's installed tree differs from the packed one: %s\n",
                    problem.c_str());
        return false;
    }
    sample.seconds = result.seconds;
    for (const Line& line : result.lines) {
        for (std::size_t i = 0; i < kMarkCount; ++i) {
            if (sample.marks[i] < 0 && line.text.rfind(kMarks[i].line, 0) == 0) {
                sample.marks[i] = line.at;
            }
        }
    }
    sample.peakKiB = result.peakKiB;
    sample.maxRssKiB = result.maxRssKiB;
    sample.descendantPeakKiB = result.descendantPeakKiB;
    return true;
}

bool RunByHand(const Config& config, const std::string& url, const fs::path& archiveName,
               const PackageSet& set, Sample& sample) {
    const fs::path download = config.work / "hand-download", out = config.work / "hand-out";
    Clean({download, out});
    fs::create_directories(download);
    const auto limit = std::chrono::seconds(config.timeoutS);
    ChildSpec fetch;
    fetch.argv = {"aria2c", "-x16", "-s16", "-d", download.string(), url};
    fetch.errorFile = config.work / "hand-errors.txt";
    const auto start = Clock::now();
    sample.download = RunTimed(fetch, limit);
    if (sample.download < 0) {
        std::printf("FAILED: aria2c did not download %s\n", url.c_str());
        return false;
    }
    ChildSpec extract;
    extract.argv = {
        "7zz", "x", "-mmt", "-aoa", "-y", (download / archiveName).string(), "-o" + out.string()};
    extract.errorFile = fetch.errorFile;
    if (RunTimed(extract, limit) < 0) {
        std::printf("FAILED: 7zz did not extract: %s\n", Tail(extract.errorFile, 2000).c_str());
        return false;
    }
    sample.seconds = Seconds(Clock::now() - start);
    const std::string problem = CompareTrees(set.summary, SummarizeTree(out));
    if (!problem.empty()) {
        std::printf("FAILED: the tree extracted by hand differs from the packed one: %s\n",
                    problem.c_str());
        return false;
    }
    return true;
}

struct Row {
    std::string package, mode;
    double ours = 0, hand = 0, download = 0;
    std::array<double, kMarkCount> marks{};
    long peakKiB = 0, maxRssKiB = 0;
    std::map<std::string, long> descendantPeakKiB;
};

// The median of the values that were seen (not negative); -1 when none was.
template <typename Get>
double MedianOf(const std::vector<Sample>& samples, Get get) {
    std::vector<double> values;
    for (const Sample& sample : samples) {
        if (get(sample) >= 0) {
            values.push_back(get(sample));
        }
    }
    return values.empty() ? -1 : Median(values);
}

int Run(const Config& config) {
    PackageSet set;
    std::string error;
    if (!PreparePackages(config.cache, config.sizeMiB, config.seed, kLauncher, set, error)) {
        std::fprintf(stderr, "wholejob_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("packed tree: %llu files, %.1f MiB\n",
                static_cast<unsigned long long>(set.summary.files),
                static_cast<double>(set.summary.bytes) / 1048576.0);
    for (const Package& package : set.packages) {
        std::printf("  %-18s %.1f MiB\n", package.name.c_str(),
                    static_cast<double>(package.bytes) / 1048576.0);
    }
    fs::create_directories(config.work);
    Services services;
    if (!StartServices(config, services)) {
        std::fprintf(stderr, "wholejob_bench: the imitated services did not start (%s)\n",
                     config.services.c_str());
        return 1;
    }
    std::ofstream(config.work / "settings.ini")
        << "docs.tencent=" << services.origin
        << "\nnet.ipLookup=\nnet.timeServer=" << services.origin << "/\nmusic.default=\n";

    struct Mode {
        const char* name;
        std::uint64_t bytesPerSecond;
    };
    const std::string limited = std::to_string(config.rateMiB) + " MiB/s";
    const Mode modes[] = {{"full", 0}, {limited.c_str(), config.rateMiB << 20}};
    std::vector<Row> rows;
    for (const Package& package : set.packages) {
        if (!config.only.empty() && package.name != config.only) {
            continue;
        }
        for (const Mode& mode : modes) {
            RangeFileServer server;
            if (!server.Start(package.path.string(), "/" + package.name, 64, mode.bytesPerSecond)) {
                std::fprintf(stderr, "wholejob_bench: the package server did not start\n");
                return 1;
            }
            WriteDocument(services, server.Url());
            std::vector<Sample> ours, hand;
            for (int round = 1; round <= config.runs; ++round) {
                Sample mine, theirs;
                std::printf("%s, %s, round %d: ours ", package.name.c_str(), mode.name, round);
                std::fflush(stdout);
                if (!RunOurs(config, {services.child.Pid(), server.Pid()}, set, mine)) {
                    return 1;
                }
                std::printf("%.2f s (", mine.seconds);
                for (std::size_t i = 0; i < kMarkCount; ++i) {
                    std::printf("%s %.2f, ", kMarks[i].column, mine.marks[i]);
                }
                std::printf("peak %ld KiB); by hand ", mine.peakKiB);
                std::fflush(stdout);
                if (!RunByHand(config, server.Url(), package.name, set, theirs)) {
                    return 1;
                }
                std::printf("%.2f s (download %.2f s)\n", theirs.seconds, theirs.download);
                std::fflush(stdout);
                ours.push_back(mine);
                hand.push_back(theirs);
            }
            server.Stop();
            Row row;
            row.package = package.name;
            row.mode = mode.name;
            row.ours = MedianOf(ours, [](const Sample& s) { return s.seconds; });
            for (std::size_t i = 0; i < kMarkCount; ++i) {
                row.marks[i] = MedianOf(ours, [i](const Sample& s) { return s.marks[i]; });
            }
            row.hand = MedianOf(hand, [](const Sample& s) { return s.seconds; });
            row.download = MedianOf(hand, [](const Sample& s) { return s.download; });
            for (const Sample& s : ours) {
                row.peakKiB = std::max(row.peakKiB, s.peakKiB);
                row.maxRssKiB = std::max(row.maxRssKiB, s.maxRssKiB);
                for (const auto& [name, kib] : s.descendantPeakKiB) {
                    row.descendantPeakKiB[name] = std::max(row.descendantPeakKiB[name], kib);
                }
            }
            rows.push_back(row);
        }
    }
    Clean({config.work / "ours-download", config.work / "ours-install", config.work / "ours-home",
           config.work / "hand-download", config.work / "hand-out"});
    services.child.End();

    std::printf("\nmedians of %d runs (seconds); ours runs from the program's start to its exit\n",
                config.runs);
    std::printf("%-18s %-9s %6s", "package", "server", "ours");
    for (const Mark& mark : kMarks) {
        std::printf(" %10s", mark.column);
    }
    std::printf(" %8s %8s %9s %9s %8s %7s\n", "by hand", "download", "hand/ours", "ours/down",
                "peak MiB", "maxrss");
    for (const Row& row : rows) {
        std::printf("%-18s %-9s %6.2f", row.package.c_str(), row.mode.c_str(), row.ours);
        for (double mark : row.marks) {
            std::printf(" %10.2f", mark);
        }
        std::printf(" %8.2f %8.2f %9.2f %9.2f %8.1f %7.1f\n", row.hand, row.download,
                    row.hand / row.ours, row.ours / row.download,
                    static_cast<double>(row.peakKiB) / 1024.0,
                    static_cast<double>(row.maxRssKiB) / 1024.0);
    }
    std::printf(
        "targets: hand/ours >= 1.15 at full speed; ours/down <= 1.10 at %s; peak <= 60 MiB\n"
        "window, dl from, installing, installed: when ours printed its lines for these steps\n"
        "(-1: not printed); it exits a moment after its installed program was started;\n"
        "peak MiB: the program's own VmHWM (sampled every 20 ms), the largest of the runs;\n"
        "maxrss: wait4's ru_maxrss of the program, which covers the children it collected\n",
        limited.c_str());
    for (const Row& row : rows) {
        std::printf("  children's peaks, %s %s:", row.package.c_str(), row.mode.c_str());
        for (const auto& [name, kib] : row.descendantPeakKiB) {
            std::printf(" %s %.1f MiB", name.c_str(), static_cast<double>(kib) / 1024.0);
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    using namespace corvane::bench;
    Config config;
    if (!ParseArguments(argc, argv, config)) {
        return 2;
    }
    // What the program leaves running (its engine, the program it starts) comes back to us.
    AdoptOrphans();
    std::printf("before: %s\n", Uptime().c_str());
    std::fflush(stdout);
    curl_global_init(CURL_GLOBAL_ALL);
    const int status = Run(config);
    curl_global_cleanup();
    std::printf("after: %s\n", Uptime().c_str());
    // A failed run leaves its files (the programs' error output among them) to be read.
    if (status != 0 || config.keep) {
        std::printf("the files of the runs are kept in %s\n", config.work.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(config.work, ec);
    }
    return status;
}
