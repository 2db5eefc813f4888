#include "bench/window_delay.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/engine/engine_client.h"
#include "core/engine/engine_launch.h"
#include "core/platform/music_player.h"
#include "core/platform/zip_archive.h"
#include "core/shell/download/engine_poller.h"
#include "core/shell/download/engine_supervisor.h"
#include "core/shell/download/health_check.h"
#include "core/shell/download/package_leftovers.h"
#include "core/shell/download/task_readings.h"
#include "core/text/encoding.h"
#include "tests/support/free_port.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_text.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPackageName = "package.7z";
// The probe asks for the event loop this often; a frame at 60 Hz is 16 ms.
constexpr int kProbeMs = 5;
constexpr double kTargetMs = 16;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The monitor's tick as it was: the engine asked on the window's thread, the display written
// from its answer at once.
void TickOnTheWindowsThread(MainWindow& window, AppState& state, Text gid) {
    const MonitorView view = MonitorTickView(QueryStatus(state.engine, gid));
    if (view.stopTicking) {
        window.时钟1->SetPeriod(0);
    }
    window.第三步->进度条EX1->setValue(view.progress);
    window.第三步->标签EX6->setText(ToQt(view.detail));
    window.第三步->标签EX10->setText(ToQt(view.status));
    window.setWindowTitle(ToQt(view.caption));
    if (view.full) {
        window.时钟2->SetPeriod(0);
    }
    if (view.complete) {
        window.InstallPackage();
    }
}

// The event loop's delay as an input arriving at a moment chosen at random would meet it:
// within each gap between two runs of the probe longer than its period, the loop was held for
// the excess, and a moment in that stretch waits until its end. The delay that 99 % of the
// time stays under, found by bisection.
double TimeWeightedP99(const std::vector<double>& excessMs, double spanMs) {
    auto heldAbove = [&](double x) {
        double sum = 0;
        for (double e : excessMs) {
            sum += std::max(0.0, e - x);
        }
        return sum;
    };
    double low = 0;
    double high = Largest(excessMs);
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (heldAbove(mid) > 0.01 * spanMs ? low : high) = mid;
    }
    return high;
}

// How long this thread has waited for a CPU while it could have run, in milliseconds (the
// kernel's scheduler statistics); 0 where they are not kept.
double RunQueueWaitMs() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long ran = 0, waited = 0;
    in >> ran >> waited;
    return static_cast<double>(waited) / 1e6;
}

struct Probe {
    Clock::time_point at;
    double waitedMs;  // RunQueueWaitMs then
};

struct Round {
    bool ok = false;
    std::string error;
    double seconds = 0;
    // The hold-ups, and what is left of them once the time the window's thread waited for a
    // CPU (the machine's other work) is taken off: the program's own.
    double p99Ms = 0;
    double worstMs = 0;
    double ownP99Ms = 0;
    double ownWorstMs = 0;
    int probes = 0;
};

Round RunOnce(const WindowDelayConfig& config, bool onWindowThread, const fs::path& downloads) {
    Round round;
    const fs::path engineDir = config.dir / "engine";
    AppState state;
    state.settings.netIpLookup.clear();  // nothing leaves the machine
    state.workDir = Utf8ToGbk((config.dir / "work").string());
    fs::create_directories(config.dir / "work");
    state.packageFileName = kPackageName;
    state.documentId = "BENCH-DOCUMENT";
    state.remote.driveName = "直连"_gbk;
    state.remote.shareAddress = config.url;
    EngineLaunchParams params;
    params.exePath = Utf8ToGbk((engineDir / kEngineExecutableName).string());
    params.rpcPort = std::to_string(test::FreePort());
    params.listenPort = std::to_string(test::FreePort());
    params.dhtPort = std::to_string(test::FreePort());
    if (!LaunchEngine(state.engine, state.settings, params)) {
        round.error = "the engine did not start";
        return round;
    }

    NoDialogs dialogs;
    MusicPlayer music;
    {
        MainWindow window(state, dialogs, music);
        DownloadFlow flow(window);
        if (onWindowThread) {
            window.时钟1->SetHandler(
                [&] { TickOnTheWindowsThread(window, state, flow.Job().Gid()); });
        }
        window.第二步->下载目录->setText(ToQt(Utf8ToGbk(downloads.string()) + "/"));
        window.第三步->是否自动安装->setChecked(true);
        window.show();
        // The window's first paint is no part of a download.
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();

        QEventLoop loop;
        Clock::time_point end;
        bool handedOver = false;
        window.SetInstallPackage([&] {
            end = Clock::now();
            handedOver = true;
            loop.quit();
        });
        std::vector<Probe> runs;
        runs.reserve(static_cast<std::size_t>(config.timeoutS) * 1000 / kProbeMs + 16);
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(kProbeMs);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            runs.push_back({Clock::now(), RunQueueWaitMs()});
        });
        // A failure the monitor shows stops 时钟1 without a hand-over: no use waiting on.
        QTimer watch;
        watch.setInterval(250);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!handedOver && !window.时钟1->IsRunning() && !window.窗口EX2->isHidden()) {
                round.error =
                    "the monitor stopped: " + window.第三步->标签EX10->text().toStdString() +
                    " / " + window.窗口EX2->编辑框EX2->toPlainText().toStdString();
                loop.quit();
            }
        });
        QTimer::singleShot(std::chrono::seconds(config.timeoutS), &loop, &QEventLoop::quit);

        const auto start = Clock::now();
        probe.start();
        watch.start();
        window.第二步->按钮EX2->click();
        if (!handedOver) {
            loop.exec();
        }
        probe.stop();
        window.时钟1->SetPeriod(0);
        window.时钟2->SetPeriod(0);
        if (!handedOver) {
            if (round.error.empty()) {
                round.error = "no hand-over within " + std::to_string(config.timeoutS) + " s";
            }
        } else {
            round.ok = true;
            round.seconds = Ms(end - start) / 1000;
            const auto from = std::max(start, end - std::chrono::seconds(config.lastSeconds));
            std::vector<double> excess;
            std::vector<double> own;
            const Probe* last = nullptr;
            for (const Probe& run : runs) {
                if (run.at < from) {
                    continue;
                }
                if (last != nullptr) {
                    const double held = std::max(0.0, Ms(run.at - last->at) - kProbeMs);
                    excess.push_back(held);
                    own.push_back(std::max(0.0, held - (run.waitedMs - last->waitedMs)));
                }
                last = &run;
                ++round.probes;
            }
            // The stretch from the last run of the probe to the hand-over counts too.
            if (last != nullptr) {
                const double held = std::max(0.0, Ms(end - last->at) - kProbeMs);
                excess.push_back(held);
                own.push_back(std::max(0.0, held - (RunQueueWaitMs() - last->waitedMs)));
            }
            round.worstMs = Largest(excess);
            round.p99Ms = TimeWeightedP99(excess, Ms(end - from));
            round.ownWorstMs = Largest(own);
            round.ownP99Ms = TimeWeightedP99(own, Ms(end - from));
        }
    }
    EndEngine(state.engine);
    return round;
}

}  // namespace

int RunWindowDelay(int argc, char** argv, const WindowDelayConfig& config) {
    QApplication app(argc, argv);
    const fs::path engineDir = config.dir / "engine";
    fs::create_directories(engineDir);
    if (!ExtractZip(Utf8ToGbk(config.engineZip.string()), Utf8ToGbk(engineDir.string()))) {
        std::fprintf(stderr, "cannot extract the engine archive\n");
        return 1;
    }
    {
        // A window that has shown a download for minutes has long had its glyphs: this one
        // draws the download page's texts once before anything is measured.
        AppState state;
        NoDialogs dialogs;
        MusicPlayer music;
        MainWindow window(state, dialogs, music);
        window.SetWizardPage(3);
        window.第三步->标签EX6->setText(QStringLiteral("512MB/1GB 剩余：0:0:2 速度：256MB"));
        window.第三步->标签EX10->setText(QStringLiteral("正在整合安装包 50%"));
        window.setWindowTitle(QStringLiteral("已下载50%"));
        window.grab();
    }
    std::printf(
        "\nwindow event-loop delay in the last %d s of each download: time-weighted p99 and the "
        "longest hold-up, then the same without the time the window's thread waited for a CPU "
        "(target p99 <= %.0f ms); load average %s\n",
        config.lastSeconds, kTargetMs, LoadAverage().c_str());
    struct Contender {
        const char* name;
        bool onWindowThread;
        std::vector<double> p99, worst, ownP99, ownWorst, seconds;
    };
    std::vector<Contender> contenders = {{"worker", false, {}, {}, {}, {}, {}},
                                         {"window-thread", true, {}, {}, {}, {}, {}}};
    for (int round = 1; round <= config.rounds; ++round) {
        // Each round starts with the other contender, so neither always goes first.
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& c =
                contenders[(turn + static_cast<std::size_t>(round) - 1) % contenders.size()];
            const fs::path downloads = config.dir / ("dl-" + std::string(c.name));
            fs::create_directories(downloads);
            const Round r = RunOnce(config, c.onWindowThread, downloads);
            std::error_code ignored;
            fs::remove_all(downloads, ignored);
            if (!r.ok) {
                std::printf("round %d %-13s FAILED: %s\n", round, c.name, r.error.c_str());
                return 1;
            }
            std::printf(
                "round %d %-13s %7.3f s | p99 %8.2f ms, longest %8.2f ms | without CPU waits: "
                "p99 %8.2f ms, longest %8.2f ms | %d probes\n",
                round, c.name, r.seconds, r.p99Ms, r.worstMs, r.ownP99Ms, r.ownWorstMs, r.probes);
            std::fflush(stdout);
            c.p99.push_back(r.p99Ms);
            c.worst.push_back(r.worstMs);
            c.ownP99.push_back(r.ownP99Ms);
            c.ownWorst.push_back(r.ownWorstMs);
            c.seconds.push_back(r.seconds);
        }
    }
    std::printf("medians of %d rounds:\n", config.rounds);
    for (const Contender& c : contenders) {
        std::printf(
            "  %-13s p99 %8.2f ms (%.2f of the target), longest %8.2f ms | without CPU waits: "
            "p99 %8.2f ms (%.2f of the target), longest %8.2f ms | %.3f s\n",
            c.name, Median(c.p99), Median(c.p99) / kTargetMs, Median(c.worst), Median(c.ownP99),
            Median(c.ownP99) / kTargetMs, Median(c.ownWorst), Median(c.seconds));
    }
    const double worker = std::max(Median(contenders[0].p99), 0.01);
    std::printf("  window-thread p99 / worker p99: %.1f; load average %s\n",
                Median(contenders[1].p99) / worker, LoadAverage().c_str());
    return 0;
}

}  // namespace corvane::bench
