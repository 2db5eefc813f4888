// A 1 GiB download from a loopback server with byte ranges: the program's own path against the
// engine run by hand with the same options.
//
// Each round runs every contender once, starting with the next one each round:
//  - ours: a real main window (offscreen) with its download flow, the engine deployed from the
//    carried archive and launched as the program's startup launches it, a direct-link ("直连")
//    configuration pointing at the server; the start button is pressed and the time runs
//    until the monitor hands the complete package over to the installation. Our own process
//    CPU time (the engine, a child, excluded) is taken over the same interval.
//  - raw: the engine executable of the carried archive (a copy of Debian's aria2c, compared at
//    the start), so both sides run the same binary, started with the carried configuration
//    file, the startup's command-line options and the options the program sends with the
//    download, with RPC and the session file off, timed from its start to its exit.
//  - raw-save60: the same, with the control file saved every 60 s (the engine's default, which
//    the carried configuration used to keep) instead of every second: the cost of the
//    frequent save, side by side in the same run.
// Every download is compared byte for byte with the served file, then removed.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON
//   cmake --build build-rel --target download_bench
//   build-rel/bench/download_bench
//
// Environment: BENCH_DIR (default /tmp/corvane-download-bench; removed at the end unless
// BENCH_KEEP=1), ROUNDS (5), BENCH_SIZE_MIB (1024), BENCH_TIMEOUT_S (300, for each download),
// BENCH_FAST_END_MS (0: off; otherwise a third contender, "fast-end": ours with one more query
// that many milliseconds after each tick that shows at most a second left, which is what
// noticing the end sooner would gain), BENCH_SHOW_ARGS (set: print the raw engine's arguments).
// The file server runs in a child process, so its work is not counted as ours.

#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/finish_watch.h"
#include "bench/range_file_server.h"
#include "core/engine/engine_client.h"
#include "core/engine/engine_launch.h"
#include "core/platform/music_player.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/resolvers/dispatch.h"
#include "core/shell/startup.h"
#include "core/shell/user_dialogs.h"
#include "core/text/encoding.h"
#include "embedded/engine_archive32.h"
#include "embedded/engine_archive64.h"
#include "tests/support/free_port.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace corvane::bench {
namespace {

constexpr const char* kTarget = "/package.7z";
constexpr const char* kPackageName = "package.7z";

struct Config {
    fs::path dir;
    int rounds = 5;
    std::uint64_t size = 1024ull << 20;
    int timeoutS = 300;
    int fastEndMs = 0;
    bool keep = false;
};

long EnvNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

Config ReadConfig() {
    Config config;
    const char* dir = std::getenv("BENCH_DIR");
    config.dir = dir != nullptr && *dir != '\0' ? dir : "/tmp/corvane-download-bench";
    config.rounds = static_cast<int>(std::max(1L, EnvNumber("ROUNDS", 5)));
    config.size = static_cast<std::uint64_t>(std::max(1L, EnvNumber("BENCH_SIZE_MIB", 1024))) << 20;
    config.timeoutS = static_cast<int>(std::max(1L, EnvNumber("BENCH_TIMEOUT_S", 300)));
    config.fastEndMs = static_cast<int>(std::max(0L, EnvNumber("BENCH_FAST_END_MS", 0)));
    config.keep = EnvNumber("BENCH_KEEP", 0) == 1;
    return config;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// xoshiro256**: fast, and its output is as good as incompressible for any archiver.
class RandomBytes {
  public:
    explicit RandomBytes(std::uint64_t seed) {
        for (auto& word : s_) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }
    void Fill(std::vector<char>& buffer) {
        for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
            const std::uint64_t value = Next();
            std::memcpy(buffer.data() + i, &value, 8);
        }
    }

  private:
    static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t Next() {
        const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = Rotl(s_[3], 45);
        return result;
    }
    std::uint64_t s_[4];
};

bool MakeIncompressibleFile(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    RandomBytes random(20261215);
    std::vector<char> buffer(8 << 20);
    for (std::uint64_t written = 0; written < size && out;) {
        random.Fill(buffer);
        const std::uint64_t n = std::min<std::uint64_t>(buffer.size(), size - written);
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    return static_cast<bool>(out.flush());
}

// "" when `copy` has the size and every byte of `source` and no control file beside it.
std::string VerifyDownload(const fs::path& copy, const fs::path& source) {
    std::error_code ec;
    if (fs::exists(copy.string() + ".aria2", ec)) {
        return "the engine's control file is still there";
    }
    const auto want = fs::file_size(source, ec);
    const auto got = fs::file_size(copy, ec);
    if (ec || got != want) {
        return "size " + std::to_string(ec ? 0 : got) + " instead of " + std::to_string(want);
    }
    std::ifstream a(source, std::ios::binary), b(copy, std::ios::binary);
    std::vector<char> x(8 << 20), y(8 << 20);
    for (std::uint64_t offset = 0; offset < want;) {
        a.read(x.data(), static_cast<std::streamsize>(x.size()));
        b.read(y.data(), static_cast<std::streamsize>(y.size()));
        const auto n = static_cast<std::size_t>(a.gcount());
        if (n == 0 || static_cast<std::size_t>(b.gcount()) != n ||
            std::memcmp(x.data(), y.data(), n) != 0) {
            return "content differs within the 8 MiB from byte " + std::to_string(offset);
        }
        offset += n;
    }
    return "";
}

// Nanoseconds since the epoch of the file's last modification: when the engine wrote its
// last byte.
std::optional<std::int64_t> LastWriteNs(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// --- One download through the program's path ---

struct Outcome {
    bool ok = false;
    std::string error;
    Clock::time_point start;
    double seconds = 0;  // from the start to the end of the measurement
    // From the start: the engine's last write into the package (its modification time), its
    // last close of it, and the removal of its control file, which marks the download done;
    // negative when not seen.
    double lastWriteS = -1;
    double closedS = -1;
    double controlRemovedS = -1;
    double firstRequestS = -1;  // the server's first request
    double cpuPercent = 0;      // ours only
    // Ours only: each 时钟1 run's start, the time the window spent in it (the query itself runs
    // on the engine worker) and the status line as it stood then.
    std::string ticks;
};

// Fills the engine's milestones of `outcome`, measured from `start` (`startNs` on the wall
// clock, which file times use).
void TakeMilestones(Outcome& outcome, const FinishWatch& watch, Clock::time_point start,
                    std::int64_t startNs, const fs::path& package) {
    outcome.start = start;
    auto since = [start](Clock::time_point at) {
        return at == Clock::time_point{} ? -1.0 : Seconds(at - start);
    };
    outcome.closedS = since(watch.Closed());
    outcome.controlRemovedS = since(watch.ControlRemoved());
    if (auto written = LastWriteNs(package)) {
        outcome.lastWriteS = static_cast<double>(*written - startNs) / 1e9;
    }
}

StartupResources CarriedEngine() {
    StartupResources resources;
    resources.engineArchive64 = embedded::EngineArchive64();
    resources.engineArchive32 = embedded::EngineArchive32();
    return resources;
}

// True when the page shows the download within a second of its end: the status line at 100 %,
// or some bytes done and at most one second left.
bool NearTheEnd(const MainWindow& window) {
    const DownloadPage& page = *window.第三步;
    if (page.标签EX10->text() == QStringLiteral("正在整合安装包")) {
        return true;
    }
    const QString detail = page.标签EX6->text();
    const qsizetype from = detail.indexOf(QStringLiteral("剩余："));
    const qsizetype to = detail.indexOf(QStringLiteral(" 速度："));
    if (page.进度条EX1->value() == 0 || from < 0 || to < from) {
        return false;
    }
    const QString left = detail.mid(from + 3, to - from - 3);
    return left == QStringLiteral("0:0:0") || left == QStringLiteral("0:0:1");
}

// `fastEndMs` > 0 models a change of the flow: near the end, one more query `fastEndMs` after
// each tick instead of waiting for the next full period.
Outcome RunOurs(const Config& config, const std::string& url, const fs::path& downloads,
                int fastEndMs) {
    Outcome outcome;
    AppState state;
    state.settings.netIpLookup.clear();  // nothing leaves the machine
    state.workDir = WorkDirPath(DataHomePath());
    state.packageFileName = kPackageName;
    state.documentId = "BENCH-DOCUMENT";
    state.remote.driveName = "直连"_gbk;
    state.remote.shareAddress = url;

    // What the startup does for the engine: deploy the carried archive, launch, probe.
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
        double cpuAtEnd = 0;
        Clock::time_point end;
        bool handedOver = false;
        window.SetInstallPackage([&] {
            end = Clock::now();
            cpuAtEnd = CpuSeconds();
            handedOver = true;
            loop.quit();
        });
        Clock::time_point start;
        bool extraPending = false;
        std::function<void()> stoppedShort;
        std::function<void()> tick = [&] {
            const auto from = Clock::now();
            flow.MonitorTick();
            char line[160];
            std::snprintf(line, sizeof line, " %.3f+%.0fms %s", Seconds(from - start),
                          1000 * Seconds(Clock::now() - from),
                          window.第三步->标签EX10->text().toStdString().c_str());
            outcome.ticks += line;
            stoppedShort();
            if (fastEndMs > 0 && !handedOver && !extraPending && NearTheEnd(window)) {
                extraPending = true;
                QTimer::singleShot(fastEndMs, &window, [&] {
                    extraPending = false;
                    if (!handedOver) {
                        tick();
                    }
                });
            }
        };
        window.时钟1->SetHandler([&] { tick(); });
        // A failure the monitor reports stops 时钟1 without a hand-over: no use waiting on.
        stoppedShort = [&] {
            if (!handedOver && !window.时钟1->IsRunning()) {
                outcome.error =
                    "the monitor stopped: " + window.第三步->标签EX10->text().toStdString() +
                    " / " + window.窗口EX2->编辑框EX2->toPlainText().toStdString();
                loop.quit();
            }
        };
        window.时钟2->SetHandler([&] {
            flow.HealthCheck();
            stoppedShort();
        });
        QTimer::singleShot(std::chrono::seconds(config.timeoutS), &loop, &QEventLoop::quit);

        FinishWatch watch;
        watch.Start(downloads, kPackageName);
        const double cpuAtStart = CpuSeconds();
        const std::int64_t startNs = NowNs();
        start = Clock::now();
        window.第二步->按钮EX2->click();
        if (!handedOver) {
            loop.exec();
        }
        if (!handedOver) {
            if (outcome.error.empty()) {
                outcome.error = "no hand-over within " + std::to_string(config.timeoutS) + " s";
            }
        } else {
            outcome.ok = true;
            outcome.seconds = Seconds(end - start);
            outcome.cpuPercent = 100 * (cpuAtEnd - cpuAtStart) / outcome.seconds;
        }
        watch.Stop();
        TakeMilestones(outcome, watch, start, startNs, downloads / kPackageName);
        window.时钟1->SetPeriod(0);
        window.时钟2->SetPeriod(0);
    }
    EndEngine(state.engine);
    return outcome;
}

// --- One download by the engine alone ---

std::vector<std::string> RawArguments(const fs::path& engineDir, const std::string& url,
                                      const fs::path& downloads) {
    RemoteConfig remote;
    remote.driveName = "直连"_gbk;
    remote.shareAddress = url;
    return StandaloneEngineArguments(engineDir, remote, kPackageName, downloads);
}

Outcome RunRaw(const Config& config, const std::vector<std::string>& argv,
               const fs::path& downloads) {
    Outcome outcome;
    FinishWatch watch;
    watch.Start(downloads, kPackageName);
    const std::int64_t startNs = NowNs();
    const auto start = Clock::now();
    // Started as the program starts its engine: a session of its own (which is also a
    // scheduling group of its own), default signals, none of our descriptors.
    const pid_t pid = StartProcess(argv);
    if (pid <= 0) {
        outcome.error = "cannot start the engine";
        return outcome;
    }
    // The end is seen within a millisecond; whether the engine did its work, the file says.
    const auto deadline = start + std::chrono::seconds(config.timeoutS);
    while (ProcessRunning(pid) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto end = Clock::now();
    watch.Stop();
    if (ProcessRunning(pid)) {
        ::kill(pid, SIGKILL);
        outcome.error = "no exit within " + std::to_string(config.timeoutS) + " s";
        return outcome;
    }
    outcome.ok = true;
    outcome.seconds = Seconds(end - start);
    TakeMilestones(outcome, watch, start, startNs, downloads / kPackageName);
    return outcome;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return x && y &&
           std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

int Run(int argc, char** argv, const Config& config, RangeFileServer& server,
        const fs::path& source) {
    std::printf("file server: %s (pid %d); ranges checked\n", server.Url().c_str(),
                static_cast<int>(server.Pid()));
    QApplication app(argc, argv);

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
    std::printf("engine: the carried executable (%s /usr/bin/aria2c)\n",
                SameBytes(rawEngine / kEngineExecutableName, "/usr/bin/aria2c")
                    ? "the same bytes as"
                    : "differs from");

    struct Contender {
        const char* name;
        int fastEndMs;  // < 0: the engine alone
        std::vector<double> seconds, cpu, lagMs;
        const char* engineOption = nullptr;  // the engine alone: one more option, or none
    };
    std::vector<Contender> contenders = {{"ours", 0, {}, {}, {}},
                                         {"raw", -1, {}, {}, {}},
                                         {"raw-save60", -1, {}, {}, {}, "--auto-save-interval=60"}};
    if (config.fastEndMs > 0) {
        contenders.push_back({"fast-end", config.fastEndMs, {}, {}, {}});
    }
    const std::size_t count = contenders.size();
    for (int round = 1; round <= config.rounds; ++round) {
        // Each round starts with the next contender, so none always goes first.
        for (std::size_t turn = 0; turn < count; ++turn) {
            Contender& c = contenders[(turn + static_cast<std::size_t>(round) - 1) % count];
            const fs::path downloads =
                config.dir / ("dl-" + std::string(c.name) + "-" + std::to_string(round));
            fs::create_directories(downloads);
            ::sync();
            server.ResetStats();
            Outcome outcome;
            if (c.fastEndMs >= 0) {
                outcome = RunOurs(config, server.Url(), downloads, c.fastEndMs);
            } else {
                std::vector<std::string> rawArgv = RawArguments(rawEngine, server.Url(), downloads);
                if (c.engineOption != nullptr && !rawArgv.empty()) {
                    // Before the address; an option given there wins over the file's.
                    rawArgv.insert(rawArgv.end() - 1, c.engineOption);
                }
                if (std::getenv("BENCH_SHOW_ARGS") != nullptr) {
                    for (const std::string& arg : rawArgv) {
                        std::printf("  %s\n", arg.c_str());
                    }
                }
                if (rawArgv.empty()) {
                    outcome.error = "no arguments for the engine";
                } else {
                    outcome = RunRaw(config, rawArgv, downloads);
                }
            }
            if (const std::int64_t first = server.Stats().firstRequest; first != 0) {
                outcome.firstRequestS =
                    Seconds(Clock::duration(first) - outcome.start.time_since_epoch());
            }
            if (outcome.ok) {
                outcome.error = VerifyDownload(downloads / kPackageName, source);
                outcome.ok = outcome.error.empty();
            }
            const RangeServerStats& stats = server.Stats();
            std::printf("round %d %-8s ", round, c.name);
            if (!outcome.ok) {
                std::printf("FAILED: %s\n", outcome.error.c_str());
                return 1;
            }
            std::printf(
                "%7.3f s %6.1f MiB/s | last write %.3f, closed %.3f, control file gone %.3f s",
                outcome.seconds, static_cast<double>(config.size) / 1048576.0 / outcome.seconds,
                outcome.lastWriteS, outcome.closedS, outcome.controlRemovedS);
            if (c.fastEndMs >= 0) {
                std::printf(" | cpu %.2f %% | ticks%s", outcome.cpuPercent, outcome.ticks.c_str());
                c.cpu.push_back(outcome.cpuPercent);
            }
            std::printf(" | first request %.0f ms", 1000 * outcome.firstRequestS);
            std::printf(" | %llu connections, %llu requests, %llu with Range\n",
                        static_cast<unsigned long long>(stats.connections.load()),
                        static_cast<unsigned long long>(stats.requests.load()),
                        static_cast<unsigned long long>(stats.rangeRequests.load()));
            std::fflush(stdout);
            c.seconds.push_back(outcome.seconds);
            if (outcome.controlRemovedS >= 0) {
                c.lagMs.push_back(1000 * (outcome.seconds - outcome.controlRemovedS));
            }
            std::error_code ignored;
            fs::remove_all(downloads, ignored);
        }
    }

    const double rawMedian = Median(contenders[1].seconds);
    std::printf("\nmedians of %d rounds:\n", config.rounds);
    for (const Contender& c : contenders) {
        const double median = Median(c.seconds);
        std::printf("  %-8s %.3f s, end %.0f ms after the control file's removal", c.name, median,
                    Median(c.lagMs));
        if (c.fastEndMs >= 0) {
            std::printf(
                ", ratio raw/%s %.3f (target >= 1.00), our CPU %.2f %% of the wall time "
                "(target <= 2 %%)",
                c.name, rawMedian / median, Median(c.cpu));
        }
        std::printf("\n");
    }
    const double save60Median = Median(contenders[2].seconds);
    std::printf(
        "control file saved every second: raw %.3f s against raw-save60 %.3f s (%+.1f %%)\n",
        rawMedian, save60Median, 100 * (rawMedian / save60Median - 1));
    std::printf("file server: peak memory %ld KiB, largest single read %llu KiB; load average %s\n",
                server.PeakResidentKiB(),
                static_cast<unsigned long long>(server.Stats().largestRead.load() >> 10),
                LoadAverage().c_str());
    return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    using namespace corvane::bench;
    const Config config = ReadConfig();
    std::error_code ec;
    fs::create_directories(config.dir / "home", ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s\n", config.dir.c_str());
        return 1;
    }
    // The program's working directory, the offscreen window and silent music, all before Qt or
    // any thread starts.
    setenv("XDG_DATA_HOME", (config.dir / "home").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::printf("load average %s\n", LoadAverage().c_str());

    const fs::path source = config.dir / "served.bin";
    const auto made = Clock::now();
    if (!MakeIncompressibleFile(source, config.size)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }
    std::printf("made %llu MiB of random bytes in %.1f s\n",
                static_cast<unsigned long long>(config.size >> 20), Seconds(Clock::now() - made));

    int status = 1;
    {
        // Forked before any thread of ours exists.
        RangeFileServer server;
        if (!server.Start(source.string(), kTarget, 64)) {
            std::fprintf(stderr, "the file server did not start\n");
        } else {
            curl_global_init(CURL_GLOBAL_ALL);
            const std::string problem = server.CheckRanges(source.string(), config.size);
            if (!problem.empty()) {
                std::fprintf(stderr, "the file server's ranges are wrong: %s\n", problem.c_str());
            } else {
                status = Run(argc, argv, config, server, source);
            }
            server.Stop();
            curl_global_cleanup();
        }
    }
    if (!config.keep) {
        fs::remove_all(config.dir, ec);
    }
    return status;
}
