// A 1 GiB package through the BitTorrent swarm from one loopback seeder: the program's own
// path against the engine run by hand with the same magnet link and options.
//
// One seeder (Debian's aria2c with no configuration, its uploads unlimited) seeds the package
// for the whole run, announced to the tracker of the mock services in this process. Each
// round runs both contenders, starting with the other one each round:
//  - ours: a real main window (offscreen) with its download flow, the engine deployed from the
//    carried archive and launched as the program's startup launches it, a document whose share
//    address is the magnet link ("直连") and whose "Tracker" is the loopback tracker; the time
//    runs from the start button until the monitor hands the complete package over.
//  - raw: the engine executable of the carried archive with the carried configuration, the
//    startup's command-line options and the options the program sends with the download
//    (RPC off), on the same magnet link with the same tracker, timed from its start to its
//    exit (it ends once the package is complete, as the program's task does).
// Every download is checked against the package's SHA-256, then removed.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON
//   cmake --build build-rel --target swarm_bench
//   build-rel/bench/swarm_bench
//
// Environment: BENCH_DIR (default /tmp/corvane-swarm-bench; removed at the end unless
// BENCH_KEEP=1), ROUNDS (3), BENCH_SIZE_MIB (1024), BENCH_TIMEOUT_S (300, for each download).

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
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
#include "bench/finish_watch.h"
#include "core/engine/engine_launch.h"
#include "core/platform/file_digest.h"
#include "core/platform/music_player.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/shell/startup.h"
#include "core/text/encoding.h"
#include "embedded/engine_archive32.h"
#include "embedded/engine_archive64.h"
#include "tests/support/free_port.h"
#include "tools/make_torrent/torrent.h"
#include "tools/mock_services/mock_services.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace corvane::bench {
namespace {

constexpr const char* kPackageName = "package.7z";

struct Config {
    fs::path dir;
    int rounds = 3;
    std::uint64_t size = 1024ull << 20;
    int timeoutS = 300;
    bool keep = false;
};

long EnvNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

Config ReadConfig() {
    Config config;
    const char* dir = std::getenv("BENCH_DIR");
    config.dir = dir != nullptr && *dir != '\0' ? dir : "/tmp/corvane-swarm-bench";
    config.rounds = static_cast<int>(std::max(1L, EnvNumber("ROUNDS", 3)));
    config.size = static_cast<std::uint64_t>(std::max(1L, EnvNumber("BENCH_SIZE_MIB", 1024))) << 20;
    config.timeoutS = static_cast<int>(std::max(1L, EnvNumber("BENCH_TIMEOUT_S", 300)));
    config.keep = EnvNumber("BENCH_KEEP", 0) == 1;
    return config;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Bytes no archiver could shrink (splitmix64), as a package's are.
bool MakePackage(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t state = 20261215;
    std::vector<char> buffer(8 << 20);
    for (std::uint64_t written = 0; written < size && out;) {
        for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
            std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            std::memcpy(buffer.data() + i, &z, 8);
        }
        const std::uint64_t n = std::min<std::uint64_t>(buffer.size(), size - written);
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    return static_cast<bool>(out.flush());
}

std::string Sha256(const fs::path& path) {
    FileDigest digest(DigestAlgorithm::Sha256);
    return digest.Compute(Utf8ToGbk(path.string())).hex;
}

StartupResources CarriedEngine() {
    StartupResources resources;
    resources.engineArchive64 = embedded::EngineArchive64();
    resources.engineArchive32 = embedded::EngineArchive32();
    return resources;
}

struct Outcome {
    bool ok = false;
    std::string error;
    double seconds = 0;
    // From the start: the removal of the package's control file, which marks the engine's
    // download done (negative when not seen).
    double controlRemovedS = -1;
};

Outcome RunOurs(const Config& config, const RemoteConfig& remote, const fs::path& downloads) {
    Outcome outcome;
    AppState state;
    state.settings.netIpLookup.clear();  // nothing leaves the machine
    state.workDir = WorkDirPath(DataHomePath());
    state.packageFileName = kPackageName;
    state.documentId = "BENCH-DOCUMENT";
    state.remote = remote;
    PrepareWorkDir(state.workDir, CarriedEngine());
    EngineLaunchParams engine;
    engine.exePath = WorkDirFile(state.workDir, kEngineExecutableName);
    engine.rpcPort = std::to_string(test::FreePort());
    engine.listenPort = std::to_string(test::FreePort());
    engine.dhtPort = std::to_string(test::FreePort());
    if (!LaunchEngine(state.engine, state.settings, engine)) {
        outcome.error = "the engine did not start";
        EndEngine(state.engine);
        return outcome;
    }
    NoDialogs dialogs;
    MusicPlayer music;
    {
        MainWindow window(state, dialogs, music);
        DownloadFlow flow(window);
        window.第二步->下载目录->setText(ToQt(Utf8ToGbk(downloads.string()) + "/"));
        window.第三步->是否自动安装->setChecked(true);
        window.show();
        QEventLoop loop;
        Clock::time_point end;
        bool handedOver = false;
        window.SetInstallPackage([&] {
            end = Clock::now();
            handedOver = true;
            loop.quit();
        });
        // A failure the monitor reports stops 时钟1 without a hand-over: no use waiting on.
        QTimer failed;
        QObject::connect(&failed, &QTimer::timeout, [&] {
            if (!handedOver && !window.窗口EX2->isHidden()) {
                outcome.error = "the monitor stopped: " +
                                window.窗口EX2->编辑框EX2->toPlainText().toStdString();
                loop.quit();
            }
        });
        failed.start(100);
        QTimer::singleShot(std::chrono::seconds(config.timeoutS), &loop, &QEventLoop::quit);
        const Clock::time_point start = Clock::now();
        window.第二步->按钮EX2->click();
        if (!handedOver) {
            loop.exec();
        }
        if (handedOver) {
            outcome.ok = true;
            outcome.seconds = Seconds(end - start);
        } else if (outcome.error.empty()) {
            outcome.error = "no hand-over within " + std::to_string(config.timeoutS) + " s";
        }
        window.时钟1->SetPeriod(0);
        window.时钟2->SetPeriod(0);
    }
    EndEngine(state.engine);
    return outcome;
}

Outcome RunRaw(const Config& config, const std::vector<std::string>& argv) {
    Outcome outcome;
    const auto start = Clock::now();
    const pid_t pid = StartProcess(argv);
    if (pid <= 0) {
        outcome.error = "cannot start the engine";
        return outcome;
    }
    const auto deadline = start + std::chrono::seconds(config.timeoutS);
    while (ProcessRunning(pid) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ProcessRunning(pid)) {
        ::kill(pid, SIGKILL);
        outcome.error = "no exit within " + std::to_string(config.timeoutS) + " s";
        return outcome;
    }
    outcome.ok = true;
    outcome.seconds = Seconds(Clock::now() - start);
    return outcome;
}

// The seeder: Debian's engine with nothing configured but what seeding needs. Its pid, or 0.
pid_t StartSeeder(const fs::path& seeds, const fs::path& torrent, int port) {
    return StartProcess({"/usr/bin/aria2c", "--no-conf", "--dir=" + seeds.string(),
                         "--listen-port=" + std::to_string(port), "--enable-dht=false",
                         "--enable-dht6=false", "--bt-enable-lpd=false", "--seed-ratio=0.0",
                         "--bt-seed-unverified=true", "--summary-interval=0",
                         "--stop-with-process=" + std::to_string(::getpid()), torrent.string()});
}

int Run(int argc, char** argv, const Config& config) {
    QApplication app(argc, argv);
    mock::MockServices tracker;
    if (!tracker.Start()) {
        std::fprintf(stderr, "the tracker cannot listen\n");
        return 1;
    }
    const fs::path seeds = config.dir / "seed";
    fs::create_directories(seeds);
    const fs::path package = seeds / kPackageName;
    if (!MakePackage(package, config.size)) {
        std::fprintf(stderr, "cannot write the package\n");
        return 1;
    }
    const std::string digest = Sha256(package);
    const torrent::Torrent made = torrent::MakeSingleFileTorrent(
        package.string(), kPackageName, tracker.TrackerAddress(), 1u << 20);
    const fs::path torrentFile = config.dir / "package.torrent";
    std::ofstream(torrentFile, std::ios::binary) << made.bytes;
    const pid_t seeder = StartSeeder(seeds, torrentFile, test::FreePort());
    for (int i = 0; i < 600 && tracker.TrackerPeers(made.infoHashHex) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (seeder <= 0 || tracker.TrackerPeers(made.infoHashHex) == 0) {
        std::fprintf(stderr, "the seeder did not join the swarm\n");
        return 1;
    }
    RemoteConfig remote;
    remote.driveName = "直连"_gbk;
    remote.shareAddress = torrent::MagnetLink(made);
    remote.trackers = tracker.TrackerAddress();
    std::printf("package: %llu MiB, %s; seeder pid %d\n",
                static_cast<unsigned long long>(config.size >> 20), remote.shareAddress.c_str(),
                static_cast<int>(seeder));

    // The raw engine: the executable and configuration of the carried archive, extracted
    // apart, so the secret the program's launch writes into its copy is not in it.
    const fs::path rawEngine = config.dir / "raw-engine";
    const Text workDir = WorkDirPath(DataHomePath());
    PrepareWorkDir(workDir, CarriedEngine());
    fs::create_directories(rawEngine);
    if (!ExtractZip(WorkDirFile(workDir, "Aria2.zip"), Utf8ToGbk(rawEngine.string()))) {
        std::fprintf(stderr, "cannot extract the carried engine archive\n");
        return 1;
    }

    std::vector<double> ours, raw;
    int status = 0;
    for (int round = 1; round <= config.rounds && status == 0; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn + round) % 2 == 1;
            const fs::path downloads =
                config.dir / ((oursNow ? "dl-ours-" : "dl-raw-") + std::to_string(round));
            fs::create_directories(downloads);
            ::sync();
            FinishWatch watch;
            watch.Start(downloads, kPackageName);
            const Clock::time_point start = Clock::now();
            Outcome outcome = oursNow
                                  ? RunOurs(config, remote, downloads)
                                  : RunRaw(config, StandaloneEngineArguments(
                                                       rawEngine, remote, kPackageName, downloads));
            watch.Stop();
            if (watch.ControlRemoved() != Clock::time_point{}) {
                outcome.controlRemovedS = Seconds(watch.ControlRemoved() - start);
            }
            if (outcome.ok && Sha256(downloads / kPackageName) != digest) {
                outcome = {false, "the package's SHA-256 differs", 0, -1};
            }
            std::printf("round %d %-4s ", round, oursNow ? "ours" : "raw");
            if (!outcome.ok) {
                std::printf("FAILED: %s\n", outcome.error.c_str());
                status = 1;
                break;
            }
            std::printf("%7.3f s %7.1f MiB/s | control file gone %.3f s after the start\n",
                        outcome.seconds,
                        static_cast<double>(config.size) / 1048576.0 / outcome.seconds,
                        outcome.controlRemovedS);
            std::fflush(stdout);
            (oursNow ? ours : raw).push_back(outcome.seconds);
            std::error_code ignored;
            fs::remove_all(downloads, ignored);
        }
    }
    if (status == 0) {
        std::printf(
            "\nmedians of %d rounds: ours %.3f s, raw %.3f s, ratio raw/ours %.3f "
            "(target >= 0.95); load average %s\n",
            config.rounds, Median(ours), Median(raw), Median(raw) / Median(ours),
            LoadAverage().c_str());
    }
    ::kill(seeder, SIGTERM);
    for (int i = 0; i < 100 && ProcessRunning(seeder); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    const corvane::bench::Config config = corvane::bench::ReadConfig();
    std::error_code ignored;
    fs::create_directories(config.dir / "home", ignored);
    // The program's data folder lives in the bench's directory, not the user's.
    setenv("XDG_DATA_HOME", (config.dir / "home").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int status = corvane::bench::Run(argc, argv, config);
    if (!config.keep) {
        fs::remove_all(config.dir, ignored);
    }
    return status;
}
