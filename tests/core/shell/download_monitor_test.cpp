#include "core/shell/download/engine_poller.h"
#include "core/shell/download/engine_supervisor.h"
#include "core/shell/download/health_check.h"
#include "core/shell/download/package_leftovers.h"
#include "core/shell/download/task_readings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

// The state the engine client reads from each of its status texts.
TaskState StateOf(const Text& statusText) {
    const std::pair<const char*, TaskState> kStates[] = {
        {"下载", TaskState::Active},   {"暂停", TaskState::Paused}, {"开始中", TaskState::Waiting},
        {"完成", TaskState::Complete}, {"error", TaskState::Error}, {"无项目", TaskState::Removed},
    };
    for (const auto& [text, state] : kStates) {
        if (statusText == Utf8ToGbk(text)) {
            return state;
        }
    }
    return statusText.empty() ? TaskState::None : TaskState::Other;
}

StatusSnapshot Snapshot(const char* status, std::uint64_t total, const char* completed, int percent,
                        const char* remaining, const char* speed) {
    StatusSnapshot s;
    s.statusText = Utf8ToGbk(status);
    s.state = StateOf(s.statusText);
    s.totalLength = total;
    s.completedText = completed;
    s.percent = percent;
    s.percentText = std::to_string(percent);
    s.remainingText = remaining;
    s.downloadSpeedText = speed;
    return s;
}

// What the download page shows of a download of `total` bytes coming at `speed`.
MonitorView Shown(std::uint64_t total, std::uint64_t speed, const char* status = "12%") {
    MonitorView view;
    view.shown = true;
    view.shownTotal = total;
    view.shownSpeed = speed;
    view.status = Utf8ToGbk(status);
    view.full = view.status == "正在整合安装包"_gbk;
    return view;
}

TEST(MonitorTickView, DisplayAlongTheWayAndAtTheEnd) {
    MonitorView half = MonitorTickView(Snapshot("下载", 1048576, "512KB", 50, "0:0:2", "256KB"));
    EXPECT_EQ(half.progress, 50);
    EXPECT_EQ(half.detail, "512KB/1MB 剩余：0:0:2 速度：256KB"_gbk);
    EXPECT_EQ(half.status, "50%");
    EXPECT_EQ(half.caption, "已下载50%"_gbk);
    EXPECT_FALSE(half.full);
    EXPECT_FALSE(half.complete);
    EXPECT_FALSE(half.stopTicking);

    MonitorView full = MonitorTickView(Snapshot("下载", 1048576, "1MB", 100, "0:0:0", "0Byte"));
    EXPECT_EQ(full.status, "正在整合安装包"_gbk);
    EXPECT_EQ(full.caption, "已下载100%"_gbk);
    EXPECT_TRUE(full.full);
    EXPECT_FALSE(full.complete);

    MonitorView done = MonitorTickView(Snapshot("完成", 1048576, "1MB", 100, "0:0:0", "0Byte"));
    EXPECT_TRUE(done.complete);
    EXPECT_TRUE(done.stopTicking);

    // A package that came without an announced size ends the checks as well: the later ones
    // would take the finished download for a stalled one.
    MonitorView sizeless = MonitorTickView(Snapshot("完成", 0, "5MB", 0, "0:0:0", "0Byte"));
    EXPECT_TRUE(sizeless.complete);
    EXPECT_TRUE(sizeless.full);

    // An engine error stops the display, which keeps what the tick computed.
    MonitorView error = MonitorTickView(Snapshot("error", 100, "10Byte", 10, "0:0:0", "0Byte"));
    EXPECT_TRUE(error.stopTicking);
    EXPECT_FALSE(error.complete);
    EXPECT_EQ(error.status, "10%");

    // No engine answer: zeros throughout.
    MonitorView none = MonitorTickView(Snapshot("", 0, "0Byte", 0, "0:0:0", "0Byte"));
    EXPECT_EQ(none.detail, "0Byte/0Byte 剩余：0:0:0 速度：0Byte"_gbk);
    EXPECT_FALSE(none.stopTicking);
}

// A magnet link's task: the status line says the torrent is being fetched until it has come,
// and a torrent's task shows its name and peers on a line of its own, which no other task has.
TEST(MonitorTickView, ASwarmDownload) {
    StatusSnapshot fetching = Snapshot("下载", 0, "0Byte", 0, "0:0:0", "0Byte");
    fetching.fetchingMetadata = true;
    fetching.torrent = true;
    fetching.connectionSummary = "连接数;0\r\n供种数;0"_gbk;
    fetching.taskName = GbkToUtf16("[METADATA]0123456789abcdef0123456789abcdef01234567");
    MonitorView first = MonitorTickView(fetching);
    EXPECT_EQ(first.status, "正在获取资源信息"_gbk);
    EXPECT_EQ(first.detail, "0Byte/0Byte 剩余：0:0:0 速度：0Byte"_gbk);
    EXPECT_EQ(first.swarm, "连接数;0  供种数;0"_gbk);
    EXPECT_FALSE(first.full);

    StatusSnapshot half = Snapshot("下载", 1048576, "512KB", 50, "0:0:2", "256KB");
    half.torrent = true;
    half.taskName = GbkToUtf16("演示包.7z"_gbk);
    half.connectionSummary = "连接数;3\r\n供种数;1"_gbk;
    MonitorView later = MonitorTickView(half);
    EXPECT_EQ(later.status, "50%");
    EXPECT_EQ(later.swarm, "演示包.7z  连接数;3  供种数;1"_gbk);

    // The engine refusing the torrent it fetched shows its error, not the fetching text.
    StatusSnapshot refused = fetching;
    refused.statusText = "error";
    refused.state = TaskState::Error;
    EXPECT_EQ(MonitorTickView(refused).status, "0%");

    StatusSnapshot plain = Snapshot("下载", 1048576, "512KB", 50, "0:0:2", "256KB");
    plain.connectionSummary = "线程数;16"_gbk;
    plain.taskName = GbkToUtf16("客户端.7z"_gbk);
    EXPECT_EQ(MonitorTickView(plain).swarm, "");
}

// When the window asks the engine again before the next tick, and how many times.
TEST(EndQueries, OnlyWhenTheEndMayComeBeforeTheNextTick) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        const char* status;
        std::uint64_t total;
        std::uint64_t completed;
        std::uint64_t speed;  // bytes per second
        int periodMs;
        int queries;
    };
    const Case cases[] = {
        {"far from the end", "下载", 10000000, 1000000, 1000000, 1000, 0},
        {"just out of reach", "下载", 10000000, 7999999, 1000000, 1000, 0},
        {"within twice a period", "下载", 10000000, 8000000, 1000000, 1000, 20},
        {"under a second left", "下载", 10000000, 9500000, 1000000, 1000, 20},
        {"every byte in, file still closing", "下载", 10000000, 10000000, 0, 1000, 20},
        {"more bytes than announced", "下载", 10000000, 10000001, 0, 1000, 20},
        {"a shorter period reaches less", "下载", 10000000, 9500000, 1000000, 200, 0},
        {"and asks fewer times", "下载", 10000000, 9700000, 1000000, 200, 4},
        {"no speed measured", "下载", 10000000, 9999999, 0, 1000, 0},
        {"unknown size", "下载", 0, 5000, 1000000, 1000, 0},
        {"no answer", "", 0, 0, 0, 1000, 0},
        {"paused", "暂停", 10000000, 9999999, 1000000, 1000, 0},
        {"waiting", "开始中", 10000000, 9999999, 1000000, 1000, 0},
        {"already complete", "完成", 10000000, 10000000, 0, 1000, 0},
        {"failed", "error", 10000000, 9999999, 1000000, 1000, 0},
        {"the largest counts", "下载", UINT64_MAX, UINT64_MAX - 1, UINT64_MAX, 1000, 20},
        {"a speed beyond any size", "下载", 10000000, 1, UINT64_MAX, 1000, 20},
        {"period no longer than the interval", "下载", 10000000, 10000000, 0, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusSnapshot s;
        s.statusText = Utf8ToGbk(c.status);
        s.state = StateOf(s.statusText);
        s.totalLength = c.total;
        s.completedLength = c.completed;
        s.downloadSpeed = c.speed;
        EXPECT_EQ(EndQueries(s, milliseconds(c.periodMs)), c.queries);
    }
}

HealthInputs Inputs(std::uint64_t total, std::int64_t freeMiB, const MonitorView& shown) {
    HealthInputs in;
    in.totalLength = total;
    in.freeSpaceMiB = freeMiB;
    in.shown = shown;
    in.documentId = "DWabcdefgh12345678";
    in.shareAddress = "https://pan.example/s/0123456789";
    return in;
}

TEST(HealthCheck, TheThreeFailuresWithTheirTexts) {
    // 200 MiB needed, 100 MiB free.
    auto space = HealthCheckFailures(Inputs(209715200, 100, Shown(209715200, 1048576)));
    ASSERT_EQ(space.size(), 1u);
    EXPECT_EQ(space[0].kind, HealthFailure::Kind::NoSpace);
    EXPECT_EQ(space[0].detail,
              "错误ID后8位：12345678\r\n提示：需要200MB 当前选择位置剩余100MB\r\n"
              "剩余空间不足，请更换下载位置"_gbk);
    EXPECT_TRUE(space[0].deletePackage);
    EXPECT_TRUE(space[0].backToDirectoryPage);

    auto stalled = HealthCheckFailures(Inputs(209715200, 1000, Shown(209715200, 0)));
    ASSERT_EQ(stalled.size(), 1u);
    EXPECT_EQ(stalled[0].kind, HealthFailure::Kind::StalledResume);
    EXPECT_EQ(stalled[0].status, "请重新运行下载器下载"_gbk);
    EXPECT_EQ(stalled[0].detail,
              "错误ID后8位：12345678\r\n提示：文件续传失败，请重新运行下载器重新下载"_gbk);
    EXPECT_TRUE(stalled[0].deletePackage);

    auto unknown = HealthCheckFailures(Inputs(0, 1000, Shown(0, 1048576)));
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].kind, HealthFailure::Kind::UnknownSize);
    EXPECT_EQ(unknown[0].status, "下载失败请重试或官网下载"_gbk);
    EXPECT_EQ(unknown[0].detail,
              "错误ID后8位：12345678\r\n地址ID后10位：0123456789\r\n提示：请联系管理员"_gbk);
    EXPECT_TRUE(unknown[0].openWebPage);
    // The engine keeps no control file without a size: the partial package would pass for a
    // finished one at the next start.
    EXPECT_TRUE(unknown[0].deletePackage);
}

// 15 s into a magnet link's task with the torrent still not there: without a single peer the
// swarm has stalled; with peers that have not sent it, the size is unknown as for a drive.
TEST(HealthCheck, TheTorrentStillToCome) {
    struct Case {
        std::uint64_t connections;
        HealthFailure::Kind kind;
        const char* status;
        bool deletePackage;
    };
    const Case cases[] = {
        {0, HealthFailure::Kind::Stalled, "请重新运行下载器下载", false},
        {2, HealthFailure::Kind::UnknownSize, "下载失败请重试或官网下载", true},
    };
    for (const Case& c : cases) {
        HealthInputs in = Inputs(0, 1000, Shown(0, 0, "正在获取资源信息"));
        in.fetchingMetadata = true;
        in.connections = c.connections;
        auto failures = HealthCheckFailures(in);
        ASSERT_EQ(failures.size(), 1u) << c.connections;
        EXPECT_EQ(failures[0].kind, c.kind) << c.connections;
        EXPECT_EQ(failures[0].status, Utf8ToGbk(c.status));
        EXPECT_EQ(failures[0].deletePackage, c.deletePackage);
    }
    EXPECT_EQ(HealthCheckFailures(Inputs(0, 1000, Shown(0, 0)))[0].kind,
              HealthFailure::Kind::UnknownSize);
}

// A magnet link the engine would not take: its error for a bad magnet link, nothing deleted.
TEST(EngineFailure, ARefusedMagnetLink) {
    HealthFailure refused = MagnetRefusedFailure("DWabcdefgh12345678");
    EXPECT_EQ(refused.kind, HealthFailure::Kind::EngineError);
    EXPECT_EQ(refused.detail, "错误ID后8位：12345678\r\n提示：磁力链不正确"_gbk);
    EXPECT_EQ(refused.status, "下载失败请重试或官网下载"_gbk);
    EXPECT_FALSE(refused.deletePackage);
    EXPECT_FALSE(refused.openWebPage);
}

// The space check weighs what is still to come: a download resumed at 77 % keeps its place on
// a disk with less room than the whole package but more than the rest.
TEST(HealthCheck, SpaceForWhatIsStillToCome) {
    struct Case {
        const char* name;
        std::uint64_t total;
        std::uint64_t completed;
        std::int64_t freeMiB;
        const char* need;  // "" when the check passes
    } cases[] = {
        {"fresh, too small", 209715200, 0, 100, "200MB"},
        {"resumed at 77 %, room for the rest", 209715200, 161480704, 100, ""},
        {"resumed, rest exactly fits", 209715200, 104857600, 100, ""},
        {"resumed, rest still too large", 209715200, 52428800, 100, "150MB"},
        {"more completed than the total", 1048576, 2097152, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HealthInputs in = Inputs(c.total, c.freeMiB, Shown(209715200, 1048576));
        in.completedLength = c.completed;
        auto failures = HealthCheckFailures(in);
        if (*c.need == '\0') {
            EXPECT_TRUE(failures.empty());
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].kind, HealthFailure::Kind::NoSpace);
        EXPECT_EQ(failures[0].detail, "错误ID后8位：12345678\r\n提示：需要"_gbk + c.need +
                                          " 当前选择位置剩余"_gbk + std::to_string(c.freeMiB) +
                                          "MB\r\n剩余空间不足，请更换下载位置"_gbk);
        EXPECT_TRUE(failures[0].deletePackage);
    }
}

// An error the engine reports shows at once with the engine's own reason; the files stay.
TEST(EngineFailure, TheEnginesReasonKeepsTheFiles) {
    StatusSnapshot full = Snapshot("error", 100, "10Byte", 10, "0:0:0", "0Byte");
    full.errorText = "磁盘空间不足"_gbk;
    auto failure = EngineFailure(full, "DWabcdefgh12345678");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, HealthFailure::Kind::EngineError);
    EXPECT_EQ(failure->detail, "错误ID后8位：12345678\r\n提示：磁盘空间不足"_gbk);
    EXPECT_EQ(failure->status, "下载失败请重试或官网下载"_gbk);
    EXPECT_FALSE(failure->deletePackage);
    EXPECT_FALSE(failure->backToDirectoryPage);
    EXPECT_FALSE(failure->openWebPage);

    // A code the engine's table lacks reads as the unknown error.
    StatusSnapshot odd = Snapshot("error", 100, "10Byte", 10, "0:0:0", "0Byte");
    EXPECT_EQ(EngineFailure(odd, "x")->detail, "错误ID后8位：x\r\n提示：未知错误"_gbk);

    for (const char* status : {"下载", "完成", "暂停", "无项目", ""}) {
        EXPECT_FALSE(EngineFailure(Snapshot(status, 100, "10Byte", 10, "0:0:0", "0Byte"), "x"))
            << status;
    }
}

// The engine's checksum error, as its reply gives it: the checksum display, and the wrong bytes
// go with their control file. Other codes keep the engine's own reason.
TEST(EngineFailure, AChecksumMismatchDeletesThePackage) {
    auto reply = [](int code) {
        return R"({"id":1,"jsonrpc":"2.0","result":{"gid":"2089b05ecca3d829","status":"error",)"
               R"("errorCode":")" +
               std::to_string(code) +
               R"(","totalLength":"10","completedLength":"10","downloadSpeed":"0"}})";
    };
    const Text checksumReply = reply(kChecksumErrorCode);
    auto failure = EngineFailure(SnapshotFromReply(checksumReply, checksumReply, "g", false),
                                 "DWabcdefgh12345678");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, HealthFailure::Kind::ChecksumMismatch);
    EXPECT_EQ(failure->detail, "错误ID后8位：12345678\r\n提示：安装包校验失败，请重试"_gbk);
    EXPECT_EQ(failure->status, "安装包校验失败，请重试"_gbk);
    EXPECT_TRUE(failure->deletePackage);
    EXPECT_FALSE(failure->backToDirectoryPage);
    EXPECT_FALSE(failure->openWebPage);

    for (int code : {1, 9, 31}) {
        const Text other = reply(code);
        auto engine = EngineFailure(SnapshotFromReply(other, other, "g", false), "x");
        ASSERT_TRUE(engine.has_value()) << code;
        EXPECT_EQ(engine->kind, HealthFailure::Kind::EngineError) << code;
        EXPECT_FALSE(engine->deletePackage) << code;
    }
}

// After the one-time check, a download whose bytes stop growing for the limit is reported as
// stalled, its files kept; a tick without an answer is no progress.
TEST(DownloadWatch, StallAfterTheFirstCheck) {
    using namespace std::chrono_literals;
    const DownloadWatch::Clock::time_point start{};
    auto at = [&](std::chrono::milliseconds ms) { return start + ms; };
    auto completed = [](std::uint64_t bytes) {
        StatusSnapshot s;
        s.state = TaskState::Active;
        s.completedLength = bytes;
        return s;
    };
    DownloadWatch watch(60s);
    watch.Start(start);
    EXPECT_TRUE(watch.TakeFirstCheck());
    EXPECT_FALSE(watch.TakeFirstCheck());

    watch.Observe(completed(1000), at(1s));
    watch.Observe(completed(5000), at(20s));
    EXPECT_FALSE(watch.LaterFailure(at(79s), "x"));
    // The same length again, a smaller one and no answer at all are no progress.
    watch.Observe(completed(5000), at(40s));
    watch.Observe(completed(4000), at(50s));
    watch.Observe(StatusSnapshot{}, at(60s));
    auto stalled = watch.LaterFailure(at(80s), "DWabcdefgh12345678");
    ASSERT_TRUE(stalled.has_value());
    EXPECT_EQ(stalled->kind, HealthFailure::Kind::Stalled);
    EXPECT_EQ(stalled->status, "请重新运行下载器下载"_gbk);
    EXPECT_EQ(stalled->detail,
              "错误ID后8位：12345678\r\n提示：文件续传失败，请重新运行下载器重新下载"_gbk);
    EXPECT_FALSE(stalled->deletePackage);

    // A new start counts afresh, the one-time check included.
    watch.Start(at(100s));
    EXPECT_TRUE(watch.TakeFirstCheck());
    EXPECT_FALSE(watch.LaterFailure(at(159s), "x"));
    EXPECT_TRUE(watch.LaterFailure(at(160s), "x"));
}

// The engine during a download: lost when its process ends or when it has been silent for the
// limit; the first loss in a job restarts it, the next gives up, and a new job starts afresh.
TEST(EngineWatch, RestartsOnceThenGivesUp) {
    using namespace std::chrono_literals;
    using Action = EngineWatch::Action;
    const auto start = EngineWatch::Clock::time_point{} + 1000s;
    auto at = [&](std::chrono::milliseconds ms) { return start + ms; };

    struct Case {
        const char* name;
        bool running;  // the engine's process at the first loss
        std::chrono::milliseconds lastAnswer;
        std::chrono::milliseconds checkAt;
        Action expected;
    };
    const Case cases[] = {
        {"answering", true, 5s, 14s, Action::None},
        {"silent just under the limit", true, 5s, 14999ms, Action::None},
        {"silent for the limit", true, 5s, 15s, Action::Restart},
        {"process ended, answered a moment ago", false, 5s, 5100ms, Action::Restart},
        {"never answered since the start", true, -1ms, 10s, Action::Restart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineWatch watch(10s);
        watch.Start(start);
        if (c.lastAnswer >= 0ms) {
            watch.Answered(at(c.lastAnswer));
        }
        EXPECT_EQ(watch.Check(c.running, at(c.checkAt)), c.expected);
    }

    EngineWatch watch(10s);
    watch.Start(start);
    ASSERT_EQ(watch.Check(false, at(2s)), Action::Restart);
    // While the new engine is being launched nothing more happens, and an answer (a late one
    // from before) does not count as the new engine's.
    EXPECT_EQ(watch.Check(false, at(3s)), Action::None);
    watch.Answered(at(3s));
    EXPECT_EQ(watch.Check(false, at(60s)), Action::None);
    // The new engine's silence counts from when it has the download again.
    watch.Restarted(at(4s));
    EXPECT_EQ(watch.Check(true, at(13s)), Action::None);
    watch.Answered(at(13s));
    EXPECT_EQ(watch.Check(true, at(22s)), Action::None);
    // The second loss in the same job gives up, and keeps giving up.
    EXPECT_EQ(watch.Check(false, at(23s)), Action::GiveUp);
    EXPECT_EQ(watch.Check(true, at(40s)), Action::GiveUp);

    // The next job has its restart again.
    watch.Start(at(100s));
    EXPECT_EQ(watch.Check(true, at(101s)), Action::None);
    EXPECT_EQ(watch.Check(false, at(102s)), Action::Restart);
}

TEST(EngineWatch, LostDisplayKeepsTheFiles) {
    const HealthFailure lost = EngineLostFailure("DWabcdefgh12345678");
    EXPECT_EQ(lost.kind, HealthFailure::Kind::EngineLost);
    EXPECT_EQ(lost.status, "下载失败请重试或官网下载"_gbk);
    EXPECT_EQ(lost.detail, "错误ID后8位：12345678\r\n提示：下载引擎意外退出"_gbk);
    EXPECT_FALSE(lost.deletePackage);
    EXPECT_FALSE(lost.backToDirectoryPage);
    EXPECT_FALSE(lost.openWebPage);

    // An engine's reply, even one that refuses the query, is an answer; no reply is none.
    const Bytes refused = R"({"id":"q","jsonrpc":"2.0","error":{"code":1,"message":"x"}})";
    EXPECT_TRUE(EngineAnswered(SnapshotFromReply(refused, refused, "g", false)));
    EXPECT_FALSE(EngineAnswered(SnapshotFromReply("", "", "g", false)));
}

TEST(HealthCheck, CasesThatPass) {
    // Free space exactly equal to the package passes.
    EXPECT_TRUE(HealthCheckFailures(Inputs(104857600, 100, Shown(104857600, 1048576))).empty());
    // A stalled speed is fine at 100 % or while installing.
    EXPECT_TRUE(
        HealthCheckFailures(Inputs(1048576, 100, Shown(1048576, 0, "正在整合安装包"))).empty());
    HealthInputs installing = Inputs(1048576, 100, Shown(1048576, 0, "正在安装"));
    installing.installing = true;
    EXPECT_TRUE(HealthCheckFailures(installing).empty());
    // Nothing shown yet: nothing but the space to judge.
    EXPECT_TRUE(HealthCheckFailures(Inputs(0, 100, MonitorView{})).empty());
    // Off the download page only the space check runs.
    HealthInputs off = Inputs(0, 100, Shown(0, 0));
    off.onDownloadPage = false;
    EXPECT_TRUE(HealthCheckFailures(off).empty());
    // A short identifier is shown whole.
    HealthInputs shortId = Inputs(0, 100, Shown(0, 0));
    shortId.documentId = "abc";
    auto failures = HealthCheckFailures(shortId);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].detail.rfind("错误ID后8位：abc\r\n"_gbk, 0), 0u);
}

TEST(PackageComplete, FileWithoutControlFile) {
    test::TempDir dir;
    Text directory = Utf8ToGbk(dir.path().string()) + "/";
    EXPECT_FALSE(PackageComplete(directory, "客户端.7z"_gbk));
    dir.Write("\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.7z", "data");
    EXPECT_TRUE(PackageComplete(directory, "客户端.7z"_gbk));
    // Typed without its "/", the directory names the same file.
    EXPECT_TRUE(PackageComplete(directory.substr(0, directory.size() - 1), "客户端.7z"_gbk));
    dir.Write("\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.7z.aria2", "control");
    EXPECT_FALSE(PackageComplete(directory, "客户端.7z"_gbk));
}

// What a torrent of several files leaves once its package is complete goes; the package, any
// file in the torrent's folder and anything of another name stay. While it downloads, the
// package's stand-in control file keeps a later start from taking it for complete.
TEST(RemoveTorrentLeftovers, TheControlFileAndTheEmptiedFolder) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const Text directory = Utf8ToGbk(dir.path().string()) + "/";
    dir.Write("客户端.7z", "package");
    dir.Write("合集.aria2", "control");
    dir.Write("other.aria2", "someone else's");
    fs::create_directories(dir.path() / "合集/extra/deeper");
    fs::create_directories(dir.path() / "合集/kept");
    dir.Write("合集/kept/note.txt", "a file the engine wrote");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "合集/link");
    fs::create_directories(dir.path() / "elsewhere/empty");

    // While it downloads, the package has a stand-in control file; one the engine wrote is
    // left as it is.
    MarkPackageIncomplete(directory + "客户端.7z"_gbk);
    EXPECT_TRUE(fs::exists(dir.path() / "客户端.7z.aria2"));
    EXPECT_FALSE(PackageComplete(directory, "客户端.7z"_gbk));
    dir.Write("engine.7z.aria2", "the engine's record");
    MarkPackageIncomplete(directory + "engine.7z");
    EXPECT_EQ(test::ReadFile(dir.path() / "engine.7z.aria2"), "the engine's record");

    RemoveTorrentLeftovers(directory, "合集"_gbk, "客户端.7z"_gbk);
    EXPECT_TRUE(PackageComplete(directory, "客户端.7z"_gbk));
    EXPECT_FALSE(fs::exists(dir.path() / "合集.aria2"));
    EXPECT_FALSE(fs::exists(dir.path() / "合集/extra"));
    EXPECT_TRUE(fs::exists(dir.path() / "合集/kept/note.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "客户端.7z"));
    EXPECT_TRUE(fs::exists(dir.path() / "other.aria2"));
    // A link is not followed: what it points at is not the torrent's.
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere/empty"));

    // A control file with a record in it is the engine's, not a stand-in.
    RemoveTorrentLeftovers(directory, "合集"_gbk, "engine.7z");
    EXPECT_TRUE(fs::exists(dir.path() / "engine.7z.aria2"));

    for (const char* name : {"", ".", "..", "合集/kept", "../x"}) {
        dir.Write("x.aria2", "control");
        RemoveTorrentLeftovers(directory, Utf8ToGbk(name), "客户端.7z"_gbk);
        EXPECT_TRUE(fs::exists(dir.path() / "合集/kept/note.txt")) << name;
        EXPECT_TRUE(fs::exists(dir.path() / "x.aria2")) << name;
    }
}

}  // namespace
}  // namespace corvane
