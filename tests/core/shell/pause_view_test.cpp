// A paused download in core: the progress text built from the engine's own reply for a paused
// task, the one-time check reading that text, and the stall watch across a pause.

#include <gtest/gtest.h>

#include <chrono>

#include "core/engine/engine_client.h"
#include "core/shell/download/engine_poller.h"
#include "core/shell/download/engine_supervisor.h"
#include "core/shell/download/health_check.h"
#include "core/shell/download/package_leftovers.h"
#include "core/shell/download/task_readings.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A tellStatus reply as the engine sends it.
StatusSnapshot FromEngine(const char* status, const char* total, const char* completed,
                          const char* speed) {
    const std::string reply = std::string(R"({"id":1,"jsonrpc":"2.0","result":{"status":")") +
                              status + R"(","totalLength":")" + total + R"(","completedLength":")" +
                              completed + R"(","downloadSpeed":")" + speed +
                              R"(","connections":"0","files":[]}})";
    return SnapshotFromReply(reply, reply, "2089b05ecca3d829", false);
}

// The engine goes on reporting the last speed it measured for a paused task; the display says
// it is paused instead, and keeps the shape the one-time check reads back.
TEST(PausedView, TheEnginesPausedReplyShowsItsSizesWithoutSpeed) {
    struct Case {
        const char* name;
        StatusSnapshot snapshot;
        MonitorView shown;  // what the page showed before
        const char* detail;
        int progress;
        const char* status;
        const char* caption;
    };
    MonitorView shownAt37;
    shownAt37.progress = 37;
    shownAt37.detail = "9.25MB/25MB 剩余：0:0:7 速度：2MB"_gbk;
    shownAt37.status = "37%";
    shownAt37.caption = "已下载37%"_gbk;
    shownAt37.shown = true;
    shownAt37.shownTotal = 26214400;
    shownAt37.shownSpeed = 2097152;
    const Case cases[] = {
        {"paused mid-way, stale speed", FromEngine("paused", "26214400", "9699328", "2097152"),
         shownAt37, "9.25MB/25MB 剩余：已暂停 速度：0Byte", 37, "37%", "已下载37%"},
        {"paused at the start", FromEngine("paused", "26214400", "0", "0"), MonitorView{},
         "0Byte/25MB 剩余：已暂停 速度：0Byte", 0, "0%", "已下载0%"},
        // A restarted engine got the task paused and has not opened its file: no sizes yet.
        {"not opened yet", FromEngine("paused", "0", "0", "0"), shownAt37,
         "9.25MB/25MB 剩余：已暂停 速度：0Byte", 37, "37%", "已下载37%"},
        {"not opened, nothing shown before", FromEngine("paused", "0", "0", "0"), MonitorView{},
         "0Byte/0Byte 剩余：已暂停 速度：0Byte", 0, "0%", "已下载0%"},
        // Running again: the engine's figures as always.
        {"active", FromEngine("active", "26214400", "9699328", "2097152"), shownAt37,
         "9.25MB/25MB 剩余：0:0:7 速度：2MB", 37, "37%", "已下载37%"},
        {"waiting after the resume", FromEngine("waiting", "26214400", "9699328", "0"), shownAt37,
         "9.25MB/25MB 剩余：0:0:0 速度：0Byte", 37, "37%", "已下载37%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MonitorView view = MonitorTickView(c.snapshot, c.shown);
        EXPECT_EQ(GbkToUtf8(view.detail), c.detail);
        EXPECT_EQ(view.progress, c.progress);
        EXPECT_EQ(GbkToUtf8(view.status), c.status);
        EXPECT_EQ(GbkToUtf8(view.caption), c.caption);
        EXPECT_FALSE(view.stopTicking);
        EXPECT_FALSE(view.complete);
        EXPECT_FALSE(view.full);
        // The numbers behind the texts, which the one-time check reads.
        EXPECT_EQ(view.paused, c.snapshot.state == TaskState::Paused);
        if (view.paused) {
            EXPECT_EQ(view.shownSpeed, 0u);
        }
        EXPECT_EQ(view.shownTotal, view.detail.find("/0Byte") == Text::npos ? 26214400u : 0u);
    }
    EXPECT_TRUE(TaskPaused(FromEngine("paused", "1", "0", "0")));
    EXPECT_FALSE(TaskPaused(FromEngine("active", "1", "0", "0")));
}

HealthInputs CheckOf(const MonitorView& view, std::uint64_t total, std::int64_t freeMiB) {
    HealthInputs in;
    in.totalLength = total;
    in.freeSpaceMiB = freeMiB;
    in.shown = view;
    in.documentId = "DWabcdefgh12345678";
    in.shareAddress = "https://pan.example/s/0123456789";
    return in;
}

// The one-time check reads the speed the progress display shows: a paused one is not a
// stalled resume, while the space it needs is still weighed.
TEST(PausedView, TheOneTimeCheckNeverTakesAPauseForAStall) {
    const MonitorView paused =
        MonitorTickView(FromEngine("paused", "26214400", "9699328", "2097152"), MonitorView{});
    EXPECT_TRUE(HealthCheckFailures(CheckOf(paused, 26214400, 1000)).empty());

    auto space = HealthCheckFailures(CheckOf(paused, 26214400, 10));
    ASSERT_EQ(space.size(), 1u);
    EXPECT_EQ(space[0].kind, HealthFailure::Kind::NoSpace);

    // The same sizes without a pause and without a speed: the stalled resume, as always.
    const MonitorView stopped =
        MonitorTickView(FromEngine("active", "26214400", "9699328", "0"), MonitorView{});
    auto stalled = HealthCheckFailures(CheckOf(stopped, 26214400, 1000));
    ASSERT_EQ(stalled.size(), 1u);
    EXPECT_EQ(stalled[0].kind, HealthFailure::Kind::StalledResume);
}

// No stall is found while paused, however long; after the resume the limit counts from the
// resume, and a download that stops again is found stalled one limit later.
TEST(PausedView, TheStallLimitSkipsThePausedTime) {
    const DownloadWatch::Clock::time_point start{};
    auto at = [&](std::chrono::milliseconds ms) { return start + ms; };
    auto completed = [](std::uint64_t bytes) {
        StatusSnapshot s;
        s.state = TaskState::Active;
        s.completedLength = bytes;
        return s;
    };
    DownloadWatch watch(10s);
    watch.Start(start);
    EXPECT_TRUE(watch.TakeFirstCheck());
    watch.Observe(completed(1000), at(2s));
    watch.Pause();
    EXPECT_TRUE(watch.Paused());
    for (auto t : {11s, 60s, 3600s}) {
        watch.Observe(completed(1000), at(t));
        EXPECT_FALSE(watch.LaterFailure(at(t), "x")) << t.count();
    }
    watch.Resume(at(3600s));
    EXPECT_FALSE(watch.Paused());
    EXPECT_FALSE(watch.LaterFailure(at(3609s), "x"));
    EXPECT_TRUE(watch.LaterFailure(at(3610s), "x"));

    // Bytes after the resume move the limit on as usual.
    watch.Observe(completed(2000), at(3605s));
    EXPECT_FALSE(watch.LaterFailure(at(3614s), "x"));
    EXPECT_TRUE(watch.LaterFailure(at(3615s), "x"));

    // A new job starts unpaused.
    watch.Pause();
    watch.Start(at(4000s));
    EXPECT_FALSE(watch.Paused());
    EXPECT_TRUE(watch.LaterFailure(at(4010s), "x"));
}

}  // namespace
}  // namespace corvane
