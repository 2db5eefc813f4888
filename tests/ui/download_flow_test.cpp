// The start button and the download monitor with the real engine, fed by a loopback server,
// on a real main window.

#include "ui/shell/download_flow.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/engine/control_file.h"
#include "core/engine/engine_client.h"
#include "core/http/local_request.h"
#include "core/platform/ini_file.h"
#include "core/platform/process.h"
#include "core/shell/window_commands.h"
#include "core/text/encoding.h"
#include "tests/support/package_server.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_certificates.h"
#include "tests/ui/download_flow_fixture.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using flowtest::DownloadFlowTest;
using flowtest::kCheckMs;
using flowtest::kPackageSize;
using flowtest::Payload;
using test::kNoCheckMs;
using test::kTickMs;
using test::ReadFile;
using test::Utf8;

// A direct link downloads to the end, the page shows its progress on the way, and the finished
// package goes to the install flow or, without automatic installation, to the user.
class DirectDownloadTest : public DownloadFlowTest, public testing::WithParamInterface<bool> {};

TEST_P(DirectDownloadTest, ShowsProgressAndHandsOverTheFinishedPackage) {
    const bool autoInstall = GetParam();
    const std::string payload = Payload();
    server.Reply("/client.7z", {.body = payload});
    state.remote.shareAddress = server.Url("/client.7z");
    ASSERT_TRUE(test::LimitEngineSpeed(state.engine, "1M"));
    MakeFlow(kNoCheckMs);
    window.第三步->是否自动安装->setChecked(autoInstall);

    PressStart();
    EXPECT_EQ(window.WizardPage(), 3);
    EXPECT_EQ(ReadIniValue(DownloadSettingsPath(state.workDir), "配置"_gbk, "下载目录"_gbk),
              DownloadDir());
    EXPECT_EQ(FromQt(window.第二步->安装目录->text()), DownloadDir());
    EXPECT_GT(flow->Job().FreeSpaceMiB(), 0);

    const std::regex detailShape(
        "[0-9.]+(Byte|KB|MB)/4MB 剩余：[0-9]+:[0-9]+:[0-9]+ 速度：[0-9.]+(Byte|KB|MB)");
    std::set<int> midway;  // percentages shown before the end, with matching texts
    auto finished = [&] { return installs > 0 || !window.窗口EX2->isHidden(); };
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const std::string status = Utf8(window.第三步->标签EX10->text());
            std::smatch percent;
            if (std::regex_match(status, percent, std::regex("([0-9]+)%"))) {
                const int value = std::stoi(percent[1]);
                const std::string detail = Utf8(window.第三步->标签EX6->text());
                if (value > 0 && value < 100 && window.第三步->进度条EX1->value() == value &&
                    Utf8(window.windowTitle()) == "已下载" + status &&
                    std::regex_match(detail, detailShape)) {
                    midway.insert(value);
                }
            }
            return finished();
        },
        30s));
    EXPECT_GE(midway.size(), 2u);

    EXPECT_EQ(window.第三步->进度条EX1->value(), 100);
    EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), "正在整合安装包");
    EXPECT_EQ(Utf8(window.windowTitle()), "已下载100%");
    EXPECT_TRUE(std::regex_match(Utf8(window.第三步->标签EX6->text()),
                                 std::regex("4MB/4MB 剩余：0:0:0 速度：[0-9.]+(Byte|KB|MB)")));
    EXPECT_FALSE(window.时钟1->IsRunning());
    EXPECT_FALSE(window.时钟2->IsRunning());
    EXPECT_EQ(ReadFile(PackagePath()), payload);

    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/client.7z");
    EXPECT_EQ("user-agent: " + requests[0].Header("User-Agent").value_or(""), DesktopAgentHeader());
    EXPECT_FALSE(requests[0].Header("Referer").has_value());

    if (autoInstall) {
        EXPECT_EQ(installs, 1);
        EXPECT_TRUE(window.窗口EX2->isHidden());
    } else {
        EXPECT_EQ(installs, 0);
        EXPECT_FALSE(window.窗口EX2->isHidden());
        EXPECT_EQ(Utf8(window.窗口EX2->信息框_内容->text()), "已下载完成请您选择位置进行安装");
        EXPECT_FALSE(window.窗口EX2->信息框_内容->isHidden());
        EXPECT_TRUE(window.窗口EX2->编辑框EX2->isHidden());
        EXPECT_TRUE(window.窗口EX2->按钮EX1->isHidden());
        EXPECT_FALSE(window.窗口EX2->安装错误按钮->isHidden());
    }
}

INSTANTIATE_TEST_SUITE_P(AutoInstall, DirectDownloadTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Ticked" : "Unticked";
                         });

// Near the end of the download the engine is asked again between the ticks: the finished
// package is handed over soon after the engine completes it, not at the next tick up to a
// second later, while the display goes on changing at the ticks only.
TEST_F(DownloadFlowTest, HandsOverSoonAfterTheEngineCompletes) {
    using Clock = std::chrono::steady_clock;
    constexpr int kSecondTickMs = 1000;
    // Paced by the server, not by the engine's limit (which lets a second's bytes through at
    // the start of each of the engine's own seconds, in step with the ticks): three and a
    // quarter seconds, so the package completes a quarter of the way between two ticks.
    test::PackageServer paced(Payload().substr(0, kPackageSize * 13 / 16), "/client.7z",
                              {.bytesPerSecond = kPackageSize / 4});
    state.remote.shareAddress = paced.Url();
    MakeFlow(kNoCheckMs, -1, kSecondTickMs);
    window.第三步->是否自动安装->setChecked(true);
    Clock::time_point handedOver{};
    window.SetInstallPackage([&] {
        ++installs;
        handedOver = Clock::now();
    });

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return window.时钟1->IsRunning(); }));
    const Clock::time_point ticksStarted = Clock::now();
    // The engine's completion as seen from beside the window, every 10 ms. A watcher held up on
    // a loaded machine may only see the task once the flow has taken it away; the last moment
    // it was seen still downloading then stands for the completion, which can only make the
    // measured hand-over longer.
    std::atomic<bool> stop{false};
    std::atomic<Clock::rep> completed{0};
    std::atomic<Clock::rep> lastDownloading{0};
    std::thread watcher(
        [&stop, &completed, &lastDownloading, engine = state.engine, gid = flow->Job().Gid()] {
            for (int i = 0; i < 3000 && !stop; ++i) {
                Text queried = gid;
                const auto asked = Clock::now().time_since_epoch().count();
                const StatusSnapshot status = QueryStatus(engine, queried);
                if (status.statusText == "完成"_gbk) {
                    completed = Clock::now().time_since_epoch().count();
                    return;
                }
                if (status.state == TaskState::Active) {
                    lastDownloading = asked;
                }
                std::this_thread::sleep_for(10ms);
            }
        });
    std::vector<Clock::time_point> changes;  // when the detail line changed
    QString shown;
    const bool finished = test::WaitUntil(
        [&] {
            if (window.第三步->标签EX6->text() != shown) {
                shown = window.第三步->标签EX6->text();
                changes.push_back(Clock::now());
            }
            return installs > 0;
        },
        30s);
    stop = true;
    watcher.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(completed.load() != 0 || lastDownloading.load() != 0);
    const Clock::time_point engineDone{
        Clock::duration(completed.load() != 0 ? completed.load() : lastDownloading.load())};
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // Well within the tick's second, with room for a loaded machine and the sanitizers.
    EXPECT_LT(handedOver - engineDone, 500ms)
        << "engine done " << duration_cast<milliseconds>(engineDone - ticksStarted).count()
        << " ms after the first tick's start, handed over "
        << duration_cast<milliseconds>(handedOver - ticksStarted).count() << " ms after";
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), "正在整合安装包");
    EXPECT_FALSE(window.时钟1->IsRunning());
    // Before the completion's own, every change of the display came with a tick.
    ASSERT_GE(changes.size(), 3u);
    for (std::size_t i = 1; i + 1 < changes.size(); ++i) {
        EXPECT_GE(changes[i] - changes[i - 1], milliseconds(kSecondTickMs / 2)) << i;
    }
    // A late answer would come within moments; that nothing is asked after the hand-over at
    // all is the job's own test.
    test::Pump(300ms);
    EXPECT_EQ(installs, 1);
}

// A drive name that is not exactly one of the table's starts no task, but the timers all the
// same.
class UnknownDriveTest : public DownloadFlowTest,
                         public testing::WithParamInterface<const char*> {};

TEST_P(UnknownDriveTest, StartsNoTaskButTheTimers) {
    state.remote.driveName = Utf8ToGbk(GetParam());
    state.settings.drivePixeldrain = server.Origin();
    state.remote.shareAddress = server.Url("/u/abc123");
    MakeFlow(kNoCheckMs);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return window.时钟1->IsRunning(); }));
    EXPECT_EQ(window.时钟1->Period(), kTickMs);
    EXPECT_TRUE(window.时钟2->IsRunning());
    EXPECT_EQ(window.时钟2->Period(), kNoCheckMs);
    EXPECT_TRUE(flow->Job().Gid().empty());
    EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownDriveTest, testing::Values("pixeldrain ", "直连 ", " 直连"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             return "Case" + std::to_string(param.index);
                         });

// The resolution waits for the drive on a worker: the window keeps working, a second press
// starts nothing, and the result reaches the engine from the window's thread.
TEST_F(DownloadFlowTest, ResolvesAwayFromTheWindow) {
    state.remote.driveName = "云解析"_gbk;
    state.remote.shareAddress = server.Url("/s/KEY42");
    server.Reply("/api/v3/share/download/KEY42",
                 {.body = R"({"code":0,"data":")" + server.Url("/client.7z") + R"(","msg":""})",
                  .delay = 1500ms});
    server.Reply("/client.7z", {.body = Payload()});
    MakeFlow(kNoCheckMs);
    window.第三步->是否自动安装->setChecked(true);

    PressStart();
    EXPECT_TRUE(flow->Resolving());
    ASSERT_TRUE(server.WaitForRequests(1, 5s));
    PressStart();
    bool windowTurned = false;
    QTimer::singleShot(0, &window, [&] { windowTurned = true; });
    ASSERT_TRUE(test::WaitUntil([&] { return windowTurned; }));
    EXPECT_TRUE(flow->Resolving());
    EXPECT_TRUE(flow->Job().Gid().empty());
    EXPECT_FALSE(window.时钟1->IsRunning());

    ASSERT_TRUE(test::WaitUntil([&] { return !flow->Job().Gid().empty(); }, 10s));
    EXPECT_FALSE(flow->Resolving());
    EXPECT_TRUE(window.时钟1->IsRunning());
    ASSERT_TRUE(test::WaitUntil([&] { return window.WizardPage() == 3 && installs == 1; }, 20s));
    std::size_t apiCalls = 0;
    for (const auto& request : server.Requests()) {
        apiCalls += request.path == "/api/v3/share/download/KEY42";
    }
    EXPECT_EQ(apiCalls, 1u);
}

TEST_F(DownloadFlowTest, ClosesWhileAShareResolves) {
    state.remote.driveName = "云解析"_gbk;
    state.remote.shareAddress = server.Url("/s/KEY42");
    server.Reply("/api/v3/share/download/KEY42", {.delay = 2000ms});
    MakeFlow(kNoCheckMs);
    window.show();

    PressStart();
    ASSERT_TRUE(server.WaitForRequests(1, 5s));
    window.按钮_关闭->click();
    EXPECT_TRUE(test::WaitUntil([&] { return !window.isVisible(); }));
    EXPECT_TRUE(flow->Resolving());
    // The late answer still finds its way, and no worker outlives the test.
    EXPECT_TRUE(test::WaitUntil([&] { return !flow->Resolving(); }, 10s));
}

// How late the window's event loop runs a timer that asks to run every few milliseconds: the
// longest the window went without handling its events (painting among them).
class LoopDelay {
  public:
    explicit LoopDelay(QObject* owner) : timer_(owner) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 late = clock_.restart() - kIntervalMs;
            worst_ = std::max(worst_, late);
        });
        clock_.start();
        timer_.start();
    }
    qint64 WorstMs() const { return worst_; }

  private:
    static constexpr int kIntervalMs = 10;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 worst_ = 0;
};

// An engine that takes every connection and never answers: the window keeps handling its
// events all along, and ticks whose answer has not come are skipped, not piled up behind it.
TEST_F(DownloadFlowTest, AWedgedEngineNeverHoldsTheWindowUp) {
    test::RecordingServer wedged;
    // When each status query came, from the server's thread.
    std::mutex queriesMutex;
    std::vector<std::chrono::steady_clock::time_point> queries;
    wedged.SetHandler([&](const test::RecordedRequest& request) {
        if (request.body.find("aria2.tellStatus") != std::string::npos) {
            std::lock_guard lock(queriesMutex);
            queries.push_back(std::chrono::steady_clock::now());
        }
        return test::ScriptedReply{.silent = true};
    });
    auto queriesSeen = [&] {
        std::lock_guard lock(queriesMutex);
        return queries;
    };
    state.engine.rpcPort = std::to_string(wedged.Port());
    state.engine.pid = getpid();  // the wedged engine listens in this process
    server.Reply("/client.7z", {.body = Payload()});
    state.remote.shareAddress = server.Url("/client.7z");
    MakeFlow(kNoCheckMs);
    LoopDelay delay(&window);

    PressStart();
    // The engine never answers the new task: the timers start once its time is up.
    ASSERT_TRUE(test::WaitUntil([&] { return window.时钟1->IsRunning(); },
                                std::chrono::seconds(kEngineExchangeSeconds + 5)));
    EXPECT_TRUE(flow->Job().Gid().empty());
    // The first tick's query is given up (a reply silent for the stall limit) before the
    // second goes out.
    ASSERT_TRUE(test::WaitUntil([&] { return queriesSeen().size() >= 2; },
                                std::chrono::seconds(kEngineExchangeSeconds + 10)));
    const auto seen = queriesSeen();
    EXPECT_GE(seen[1] - seen[0], std::chrono::seconds(kEngineStallSeconds - 1))
        << "a tick's query went out while another was still waiting";

    // An exchange made on the window's thread would hold it for the engine's whole limit
    // (seconds); a fifth of that leaves room for a loaded machine and the sanitizers.
    EXPECT_LT(delay.WorstMs(), 200 * kEngineExchangeSeconds);
    EXPECT_TRUE(window.时钟1->IsRunning());
    EXPECT_EQ(window.WizardPage(), 3);
    std::size_t added = 0;
    std::size_t queried = 0;
    for (const auto& request : wedged.Requests()) {
        added += request.body.find("aria2.addUri") != std::string::npos;
        queried += request.body.find("aria2.tellStatus") != std::string::npos;
    }
    EXPECT_EQ(added, 1u);
    // Dozens of ticks in that time; one query out at a time, each given up after its limit.
    EXPECT_EQ(queried, 2u);
}

// A package on an HTTPS server whose authority only the settings' bundle holds: the engine
// trusts what the rest of the program trusts, so it downloads; without the bundle it fails
// with the one-time check's display.
class CaBundleTest : public DownloadFlowTest, public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            state.settings.tlsCaBundle = caFile;
        }
        DownloadFlowTest::SetUp();
    }

    test::TlsIdentity authority = test::MakeCertificateAuthority("Corvane Test Authority");
    std::string caFile = engineDir.Write("authority.pem", authority.certificatePem);
    test::RecordingServer secure{test::MakeServerCertificate(authority, {"IP:127.0.0.1"})};
};

TEST_P(CaBundleTest, ThePackageServerIsTrustedThroughTheBundle) {
    const bool bundle = GetParam();
    const std::string payload = Payload();
    secure.Reply("/client.7z", {.body = payload});
    state.remote.shareAddress = secure.Url("/client.7z");
    MakeFlow(kCheckMs);
    window.第三步->是否自动安装->setChecked(true);

    PressStart();
    if (bundle) {
        ASSERT_TRUE(test::WaitUntil([&] { return installs > 0; }, 30s));
        EXPECT_EQ(ReadFile(PackagePath()), payload);
        EXPECT_TRUE(window.窗口EX2->isHidden());
    } else {
        ASSERT_TRUE(test::WaitUntil(
            [&] { return window.时钟1->IsRunning() || !window.窗口EX2->isHidden(); }, 10s));
        ASSERT_TRUE(test::WaitUntil([&] { return !window.时钟2->IsRunning(); }, 10s));
        EXPECT_EQ(installs, 0);
        EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), "下载失败请重试或官网下载");
        EXPECT_FALSE(window.窗口EX2->isHidden());
        // The engine reached the server and refused it: no request went through.
        EXPECT_GE(secure.Connections(), 1);
        EXPECT_TRUE(secure.Requests().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Bundle, CaBundleTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Given" : "Unset";
                         });

}  // namespace
}  // namespace corvane
