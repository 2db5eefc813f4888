// Backup sources with the real engine on a real main window: a source that is refused, stalls,
// serves another size or takes too long to resolve gives way to the next one, and only the
// last one's failure is shown.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>

#include "core/engine/control_file.h"
#include "core/engine/engine_client.h"
#include "core/text/encoding.h"
#include "tests/support/package_server.h"
#include "tests/support/payload.h"
#include "tests/support/recording_server.h"
#include "tests/ui/download_rig.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kMiB;
using test::kTickMs;
using test::Utf8;

class FailoverTest : public test::DownloadRig {
  protected:
    void SetUp() override {
        DownloadRig::SetUp();
        window.窗口EX2->hide();
    }

    // The first source and the backups, as the document gives them.
    void UseSources(const std::vector<BackupSource>& sources) {
        state.remote.driveName = sources.at(0).driveName;
        state.remote.driveToken = sources.at(0).driveToken;
        state.remote.shareAddress = sources.at(0).shareAddress;
        state.remote.backupSources.assign(sources.begin() + 1, sources.end());
    }

    void MakeFlow(int checkMs, int stallMs = 60000) {
        DownloadFlowOptions options = FlowOptions(checkMs, stallMs);
        options.switchingShown = [this](const Text& status) {
            switches.push_back(GbkToUtf8(status));
            // The health check waits its whole delay again from the move.
            switchTimes.push_back(std::chrono::steady_clock::now());
        };
        DownloadRig::MakeFlow(std::move(options));
    }

    std::vector<std::string> switches;
    std::vector<std::chrono::steady_clock::time_point> switchTimes;
};

BackupSource Direct(int number, const std::string& address) {
    return {number, "直连"_gbk, "", Utf8ToGbk(address)};
}

// The drive refuses the first source's download: the engine's error moves the job to the
// second source, whose package completes; nothing of the refusal is shown.
TEST_F(FailoverTest, ARefusedSourceGivesWayToTheNext) {
    test::RecordingServer refusing;
    refusing.Reply("/gone.7z", {.status = 403, .body = "Forbidden"});
    const std::string payload = test::PatternBytes(4 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 8 * kMiB});
    UseSources({Direct(1, refusing.Url("/gone.7z")), Direct(2, server.Url())});
    MakeFlow(1500);

    PressStart();
    WaitForTheEnd(payload);
    EXPECT_EQ(switches, std::vector<std::string>{"正在切换备用线路2"});
    EXPECT_EQ(refusing.Requests().size(), 1u);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(installs, 1);
}

// The first source sends a megabyte and then nothing: the health check finds the stall, the job
// moves to the second source, and the checks count again from the move: the second source
// (another package, so nothing is resumed), slow enough that it passes the first one's megabyte
// only after the stall limit, is not taken for stalled.
TEST_F(FailoverTest, AStalledSourceGivesWayAfterTheHealthCheck) {
    test::PackageServer stalling(test::PatternBytes(3 * kMiB), "/client.7z",
                                 {.bytesPerSecond = 4 * kMiB});
    stalling.FaultAt(kMiB, test::PackageServer::Fault::Stall);
    const std::string payload = test::PatternBytes(3 * kMiB + 4096, 5);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 384 * 1024});
    UseSources({Direct(1, stalling.Url()), Direct(3, server.Url())});
    constexpr int kCheckMs = 2000;
    MakeFlow(kCheckMs, 2000);

    const auto pressed = std::chrono::steady_clock::now();
    PressStart();
    WaitForTheEnd(payload);
    EXPECT_TRUE(stalling.Stalled());
    EXPECT_GE(stalling.BytesSent(), kMiB);
    EXPECT_EQ(switches, std::vector<std::string>{"正在切换备用线路3"});
    ASSERT_EQ(switchTimes.size(), 1u);
    // Not before the check could see the stall.
    EXPECT_GE(switchTimes[0] - pressed, std::chrono::milliseconds(kCheckMs));
    stalling.Return();
}

// The job moves after the first source has left a partial package with its control file. The
// next source with the same size resumes it; one with another size starts over.
struct SizeCase {
    const char* name;
    std::size_t secondSize;
    bool resumes;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class FailoverSizeTest : public FailoverTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(FailoverSizeTest, APartialPackageResumesOnlyAtTheSameSize) {
    const std::string first = test::PatternBytes(8 * kMiB);
    const std::string second = GetParam().secondSize == first.size()
                                   ? first
                                   : test::PatternBytes(GetParam().secondSize, 7);
    test::PackageServer stalling(first, "/client.7z", {.bytesPerSecond = 2 * kMiB});
    stalling.FaultAt(4 * kMiB, test::PackageServer::Fault::Stall);
    test::PackageServer server(second, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    UseSources({Direct(1, stalling.Url()), Direct(2, server.Url())});
    // The first check comes while the bytes flow; the stall is found by the later ones, which
    // keep the partial package.
    MakeFlow(1000, 1500);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return !switches.empty(); }, 30s));
    WaitForTheEnd(second);
    const std::vector<std::uint64_t> starts = server.RequestStarts();
    ASSERT_FALSE(starts.empty());
    if (GetParam().resumes) {
        // Only what the first source had not brought came from the second.
        EXPECT_LT(server.BytesSent(), second.size() * 3 / 4);
    } else {
        EXPECT_GE(server.BytesSent(), second.size());
    }
    stalling.Return();
}

INSTANTIATE_TEST_SUITE_P(Sizes, FailoverSizeTest,
                         testing::Values(SizeCase{"Same", 8 * kMiB, true},
                                         SizeCase{"Smaller", 6 * kMiB, false},
                                         SizeCase{"Larger", 10 * kMiB, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// Every source fails: the failure display names the last one's failure, and nothing is
// installed.
TEST_F(FailoverTest, WhenEverySourceFailsTheLastOnesFailureIsShown) {
    test::RecordingServer refusing;
    refusing.Reply("/gone.7z", {.status = 403, .body = "Forbidden"});
    refusing.Reply("/missing.7z", {.status = 404, .body = "Not Found"});
    UseSources({Direct(1, refusing.Url("/gone.7z")),
                {2, "直连"_gbk, "", "https:///space/x"},
                Direct(4, refusing.Url("/missing.7z"))});
    MakeFlow(1500);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 30s));
    EXPECT_EQ(switches, (std::vector<std::string>{"正在切换备用线路2", "正在切换备用线路4"}));
    EXPECT_EQ(EditBox(), "错误ID后8位：23456789\n提示：找不到资源");
    EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), "下载失败请重试或官网下载");
    EXPECT_FALSE(window.时钟1->IsRunning());
    EXPECT_FALSE(window.时钟2->IsRunning());
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(fs::exists(PackagePath()));
    // Each refusing address was asked once: the source with no address never reached the
    // engine.
    std::vector<std::string> paths;
    for (const auto& request : refusing.Requests()) {
        paths.push_back(request.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/gone.7z", "/missing.7z"}));
}

// A drive that never answers: past the resolution deadline the source counts as failed and the
// next one is tried; the status line names the source being resolved once it takes long. The
// resolution left behind finishes later and changes nothing.
TEST_F(FailoverTest, AResolutionPastItsDeadlineGivesWayToTheNext) {
    const std::string payload = test::PatternBytes(2 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 8 * kMiB});
    state.settings.resolveDeadlineSeconds = 3;
    std::set<std::string> statuses;
    {
        test::RecordingServer hung;
        hung.Reply("/share/x", {.silent = true});
        UseSources(
            {{1, "亿方云"_gbk, "", Utf8ToGbk(hung.Url("/share/x"))}, Direct(2, server.Url())});
        MakeFlow(1500);

        const auto pressed = std::chrono::steady_clock::now();
        PressStart();
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                statuses.insert(Utf8(window.第三步->标签EX10->text()));
                return installs > 0 || FailureShown();
            },
            30s));
        const auto took = std::chrono::steady_clock::now() - pressed;
        EXPECT_GE(took, 3s);
        EXPECT_LT(took, 20s);
        WaitForTheEnd(payload);
        EXPECT_EQ(statuses.count("正在解析线路1（亿方云）"), 1u);
        EXPECT_EQ(switches, std::vector<std::string>{"正在切换备用线路2"});
        EXPECT_EQ(hung.Requests().size(), 1u);
    }
    // The hung drive is gone: the resolution left behind ends now, and its result is dropped.
    const std::string status = Status();
    // Its exchange is cut with the server: it ends within moments.
    test::Pump(500ms);
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(FailureShown());
    EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), status);
}

// The only source's drive never answers: the deadline ends the job with the failure display
// naming the source; the press is free again afterwards.
TEST_F(FailoverTest, TheLastSourcesDeadlineShowsTheFailure) {
    test::RecordingServer hung;
    hung.Reply("/share/x", {.silent = true});
    state.settings.resolveDeadlineSeconds = 1;
    UseSources({{1, "亿方云"_gbk, "", Utf8ToGbk(hung.Url("/share/x"))}});
    MakeFlow(1500);

    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 10s));
    EXPECT_EQ(EditBox(), "错误ID后8位：23456789\n提示：线路1解析超时，请重试或官网下载");
    EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), "下载失败请重试或官网下载");
    EXPECT_TRUE(switches.empty());
    EXPECT_FALSE(flow->Resolving());
}

// Backups the document gets wrong: each is passed over (an unknown drive with a line on
// standard error) and the job ends at the first working source or with the failure display.
TEST_F(FailoverTest, BadBackupsArePassedOver) {
    test::RecordingServer refusing;
    refusing.Reply("/gone.7z", {.status = 403, .body = "Forbidden"});
    const std::string payload = test::PatternBytes(2 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 8 * kMiB});
    const std::string refused = refusing.Url("/gone.7z");
    const std::string huge = refusing.Url("/" + std::string(100 * 1024, 'x'));
    struct Case {
        const char* name;
        std::vector<BackupSource> sources;
        std::vector<std::string> switches;
        bool completes;
        std::string stderrLine;  // "" for none
    };
    const Case cases[] = {
        {"empty fields",
         {Direct(1, refused), {2, "", "", ""}, {3, "直连"_gbk, "", ""}, Direct(4, server.Url())},
         {"正在切换备用线路4"},
         true,
         "corvane: backup source 2 skipped: its drive name or share address is empty\n"},
        {"unknown drive",
         {Direct(1, refused),
          {2, "百度"_gbk, "", "https://pan.example/s/1"},
          Direct(3, server.Url())},
         {"正在切换备用线路3"},
         true,
         "corvane: backup source 2 skipped: no drive is named \"百度\"\n"},
        {"the same source twice",
         {Direct(1, refused), Direct(2, refused), Direct(3, server.Url())},
         {"正在切换备用线路3"},
         true,
         "corvane: backup source 2 skipped: it repeats an earlier source\n"},
        {"a share address of 100 KB",
         {Direct(1, refused), Direct(2, huge), Direct(3, server.Url())},
         {"正在切换备用线路2", "正在切换备用线路3"},
         true,
         ""},
        {"nothing usable",
         {Direct(1, refused), {2, "百度"_gbk, "", "x"}, Direct(3, refused)},
         {},
         false,
         "corvane: backup source 2 skipped: no drive is named \"百度\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(PackagePath());
        fs::remove(ControlPath());
        window.窗口EX2->hide();
        switches.clear();
        installs = 0;
        UseSources(c.sources);
        MakeFlow(1500);
        testing::internal::CaptureStderr();
        PressStart();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.completes) {
            WaitForTheEnd(payload);
        } else {
            ASSERT_TRUE(test::WaitUntil([&] { return FailureShown(); }, 30s));
            EXPECT_EQ(installs, 0);
        }
        EXPECT_EQ(switches, c.switches);
        if (c.stderrLine.empty()) {
            EXPECT_EQ(err.find("skipped"), std::string::npos) << err;
        } else {
            EXPECT_NE(err.find(c.stderrLine), std::string::npos) << err;
        }
    }
}

}  // namespace
}  // namespace corvane
