// Faults of the package's server during a download, with the real engine on a real main
// window: a server that vanishes for good or for a while, a drive whose addresses expire, a
// server that stalls, answers slowly or announces no size. Each case checks what the window
// shows, what stays on disk, and, where the job can go on, that a later start completes the
// package with every byte right.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "core/engine/engine_client.h"
#include "core/text/encoding.h"
#include "tests/support/package_server.h"
#include "tests/support/payload.h"
#include "tests/support/recording_server.h"
#include "tests/ui/download_rig.h"
#include "ui/shell/download_flow.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kMiB;
using test::Utf8;

class DownloadFaultTest : public test::DownloadRig {
  protected:
    void MakeFlow(int checkMs, int stallMs = 60000, int engineSilenceMs = 10000) {
        DownloadFlowOptions options = FlowOptions(checkMs, stallMs);
        options.timings.engineSilenceMs = engineSilenceMs;
        options.timings.outageLimitMs = outageLimitMs;
        options.timings.outageFirstWaitMs = outageFirstWaitMs;
        options.timings.resolveAgainSpacingMs = resolveAgainSpacingMs;
        options.logFolder = logFolder;
        DownloadRig::MakeFlow(std::move(options));
    }

    int outageLimitMs = 60000;
    int outageFirstWaitMs = 1000;
    int resolveAgainSpacingMs = 5000;
    Text logFolder;
};

// The server goes away at 40 % for longer than the job waits for it: the failure shows with its
// cause; the files stay, and once the server is back the next start fetches only what was
// missing.
TEST_F(DownloadFaultTest, ServerGoneShowsTheEnginesErrorAndKeepsTheDownload) {
    const std::string payload = test::PatternBytes(24 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 8 * kMiB});
    server.FaultAt(payload.size() * 2 / 5, test::PackageServer::Fault::Vanish);
    state.remote.shareAddress = server.Url();
    outageLimitMs = 1500;
    outageFirstWaitMs = 300;
    test::TempDir data;
    logFolder = Utf8ToGbk(data.path().string() + "/logs/");
    MakeFlow(1000);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return server.Gone(); }, 30s));
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 30s))
        << Utf8(window.第三步->标签EX6->text());
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 20s);
    const std::string box = Utf8(window.窗口EX2->编辑框EX2->toPlainText());
    EXPECT_EQ(box, "错误ID后8位：23456789\n提示：无法连接下载服务器");
    ExpectFailureDisplay("下载失败请重试或官网下载", box);
    // The panel names the job log's folder above the details, which stay as they are.
    EXPECT_FALSE(window.窗口EX2->日志目录->isHidden());
    EXPECT_EQ(Utf8(window.窗口EX2->日志目录->text()), "日志：" + data.path().string() + "/logs/");
    const std::string log = test::ReadFile(data.path() / "logs" / "job.log");
    EXPECT_NE(log.find("decision: the server is away"), std::string::npos) << log;
    EXPECT_NE(log.find("failure shown: 无法连接下载服务器"), std::string::npos) << log;
    EXPECT_TRUE(opened.empty());
    ExpectResumableFiles(payload.size());

    const std::uint64_t firstRun = server.BytesSent();
    server.Return();
    ResumeToTheEnd(payload);
    // Only what was missing came again (pieces cut off in flight included).
    EXPECT_LT(server.BytesSent() - firstRun, payload.size() - firstRun + 8 * kMiB);
    EXPECT_LT(server.BytesSent() - firstRun, payload.size() * 9 / 10);
}

// A server that goes away mid-download and stays away while the job gives the task to the
// engine again, twice, after its waits: the detail line says the job waits for it, and once the
// server is back the package completes with only what was in flight fetched again. (The job's
// own test rides through ten seconds on its fake clock, with the waits' lengths.)
TEST_F(DownloadFaultTest, AServerDownMidDownloadIsRiddenThrough) {
    const std::string payload = test::PatternBytes(16 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    server.FaultAt(payload.size() * 2 / 5, test::PackageServer::Fault::Vanish);
    state.remote.shareAddress = server.Url();
    outageFirstWaitMs = 500;
    MakeFlow(1000);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return server.Gone(); }, 30s));
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return Utf8(window.第三步->标签EX6->text()).find("剩余：等待服务器…") !=
                   std::string::npos;
        },
        10s))
        << Utf8(window.第三步->标签EX6->text());
    // Each wait for the server ends with the task given to the engine again.
    int givenAgain = 0;
    bool waiting = false;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const bool now = flow->Job().Phase() == JobPhase::WaitingForServer;
            givenAgain += waiting && !now ? 1 : 0;
            waiting = now;
            return givenAgain >= 2 || FailureShown();
        },
        30s));
    EXPECT_FALSE(FailureShown()) << EditBox();
    EXPECT_TRUE(server.Gone());
    server.Return();
    const auto back = std::chrono::steady_clock::now();
    WaitForTheEnd(payload);
    std::printf("server back after %.1f s; package complete %.1f s later, %.2f x its size sent\n",
                std::chrono::duration<double>(back - gone).count(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count(),
                static_cast<double>(server.BytesSent()) / static_cast<double>(payload.size()));
    EXPECT_LT(server.BytesSent(), payload.size() * 13 / 10);
}

// A drive whose addresses expire two seconds after they are handed out, cutting the
// connections still using them: the same share is resolved again and the engine continues from
// its control file with each new address, until the package is complete and right. The job log
// records the steps and none of the drive's secrets.
TEST_F(DownloadFaultTest, ADriveWhoseAddressesExpireIsResolvedAgain) {
    const std::string payload = test::PatternBytes(12 * kMiB);
    test::PackageServer server(payload, "/client.7z",
                               {.bytesPerSecond = 3 * kMiB, .addressLife = 2000ms});
    test::RecordingServer drive;
    drive.SetHandler([&server](const test::RecordedRequest& request) {
        if (request.path != "/api/v3/share/download/KEY") {
            return test::ScriptedReply{.status = 404};
        }
        return test::ScriptedReply{
            .headerLines = {"Content-Type: application/json",
                            "Set-Cookie: session=COOKIESECRET; path=/"},
            .body = R"({"code":0,"data":")" + server.HandOutAddress() + R"(","msg":""})"};
    });
    state.remote.driveName = "云解析"_gbk;
    state.remote.shareAddress = drive.Url("/s/KEY");
    state.remote.driveToken = "TOKENSECRET";
    resolveAgainSpacingMs = 500;
    test::TempDir data;
    logFolder = Utf8ToGbk(data.path().string() + "/logs/");
    MakeFlow(1000);

    PressStart();
    WaitForTheEnd(payload);
    std::printf("addresses handed out %d, refused %d, bytes sent %.2f x the package\n",
                server.AddressesHandedOut(), server.Refused(),
                static_cast<double>(server.BytesSent()) / static_cast<double>(payload.size()));
    EXPECT_GE(server.AddressesHandedOut(), 2);
    EXPECT_LE(server.AddressesHandedOut(), 4);
    EXPECT_LE(server.BytesSent(), payload.size() * 13 / 10);

    std::string log;
    for (const auto& entry : fs::directory_iterator(data.path() / "logs")) {
        log += test::ReadFile(entry.path());
    }
    EXPECT_NE(log.find("resolve again: source 1"), std::string::npos) << log;
    EXPECT_NE(log.find("decision: the address expired"), std::string::npos) << log;
    for (const char* secret : {"SIG", "sign=", "COOKIESECRET", "TOKENSECRET", "?"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

// A drive whose addresses live 6 s, each download connection held to 384 KiB/s: a 48 MiB
// package takes many addresses, every one of which brings bytes, and the download finishes
// without fetching much twice (the engine keeps what each connection got).
TEST_F(DownloadFaultTest, AddressesShorterThanTheDownloadStillFinishIt) {
    const std::string payload = test::PatternBytes(48 * kMiB);
    test::PackageServer server(
        payload, "/client.7z",
        {.bytesPerSecondPerConnection = 384 * 1024, .addressLife = std::chrono::seconds(6)});
    test::RecordingServer drive;
    drive.SetHandler([&server](const test::RecordedRequest& request) {
        if (request.path != "/api/v3/share/download/KEY") {
            return test::ScriptedReply{.status = 404};
        }
        return test::ScriptedReply{
            .headerLines = {"Content-Type: application/json"},
            .body = R"({"code":0,"data":")" + server.HandOutAddress() + R"(","msg":""})"};
    });
    state.remote.driveName = "云解析"_gbk;
    state.remote.shareAddress = drive.Url("/s/KEY");
    MakeFlow(1000);

    PressStart();
    // About half a minute at a few connections' speed; bounded well past it.
    WaitForTheEnd(payload, 180s);
    // Far more addresses than the three new ones a source once had.
    EXPECT_GE(server.AddressesHandedOut(), 5);
    EXPECT_LE(server.BytesSent(), payload.size() * 13 / 10);
    RecordProperty("addresses", server.AddressesHandedOut());
    RecordProperty("sentPerMille", static_cast<int>(server.BytesSent() * 1000 / payload.size()));
}

// The server sends half and then nothing, holding its connections: after the stall limit the
// stalled display shows, the files stay, and the next start completes the package.
TEST_F(DownloadFaultTest, AStallAfterTheFirstCheckIsSeen) {
    const std::string payload = test::PatternBytes(16 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    server.FaultAt(payload.size() / 2, test::PackageServer::Fault::Stall);
    state.remote.shareAddress = server.Url();
    MakeFlow(1000, 3000);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return server.Stalled(); }, 30s));
    const auto stalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - stalled, 2s);
    ExpectFailureDisplay("请重新运行下载器下载",
                         "错误ID后8位：23456789\n提示：文件续传失败，请重新运行下载器重新下载");
    ExpectResumableFiles(payload.size());

    server.Return();
    ResumeToTheEnd(payload);
}

// A download half done, started again against a server that is slow: one that answers nothing
// for longer than the check waits (the size reads unknown), one that sends its headers but no
// byte (the resume reads stalled). Either failure is shown, the partial package and its control
// file stay, and once the server is well a later start completes the package.
TEST_F(DownloadFaultTest, ASlowServerOnAResumedDownloadKeepsTheFiles) {
    struct Case {
        const char* label;
        bool holdReplies;  // else: headers at once, then nothing
        std::string status;
        std::string editBox;
    };
    const Case cases[] = {
        {"no answer", true, "下载失败请重试或官网下载",
         "错误ID后8位：23456789\n地址ID后10位：/client.7z\n提示：请联系管理员"},
        {"no byte", false, "请重新运行下载器下载",
         "错误ID后8位：23456789\n提示：文件续传失败，请重新运行下载器重新下载"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(PackagePath());
        fs::remove(ControlPath());
        const std::string payload = test::PatternBytes(16 * kMiB);
        test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 4 * kMiB});
        server.FaultAt(payload.size() / 2, test::PackageServer::Fault::Stall);
        state.remote.shareAddress = server.Url();
        MakeFlow(1500, 2000);
        window.窗口EX2->hide();
        PressStart();
        // The first run: half the package, then a stall that ends it with the files kept.
        ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 30s));
        ExpectResumableFiles(payload.size());

        // The next start meets the slow server.
        MakeFlow(1500, 60000);
        if (c.holdReplies) {
            server.HoldReplies(true);
            server.Return();
        }
        window.窗口EX2->hide();
        PressStart();
        ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 20s));
        ExpectFailureDisplay(c.status, c.editBox);
        WaitForTheEngineToLetGo();
        ExpectResumableFiles(payload.size());

        server.HoldReplies(false);
        server.Return();
        ResumeToTheEnd(payload);
        if (HasFailure()) {
            return;
        }
    }
}

// A server that never says how large the package is: at the check the unknown size is
// reported, and the partial package goes, so that the next start does not take it for complete.
TEST_F(DownloadFaultTest, UnknownSizeRemovesThePartialPackage) {
    const std::string payload = test::PatternBytes(8 * kMiB);
    test::PackageServer server(payload, "/client.7z",
                               {.bytesPerSecond = kMiB, .withoutLength = true});
    state.remote.shareAddress = server.Url();
    MakeFlow(2500);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(PackagePath()); }, 10s));
    ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 10s));
    EXPECT_GT(server.BytesSent(), 0u);
    ExpectFailureDisplay("下载失败请重试或官网下载",
                         "错误ID后8位：23456789\n地址ID后10位：/client.7z\n提示：请联系管理员");
    EXPECT_EQ(opened, std::vector<Text>{state.webPageAddress});
    // The engine has let go: nothing comes back.
    WaitForTheEngineToLetGo();
    EXPECT_FALSE(fs::exists(PackagePath()));
    EXPECT_FALSE(fs::exists(ControlPath()));
}

}  // namespace
}  // namespace corvane
