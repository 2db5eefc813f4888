// Pausing the download job, with the fake engine and clock: what a pause holds back however long
// it lasts, and what the checks count from once the download is resumed. The window tests with
// the real engine only confirm these briefly; the lengths are checked here.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/shell/download/download_job.h"
#include "core/text/encoding.h"
#include "tests/core/shell/download_job_fakes.h"

namespace corvane {
namespace {

using namespace jobtest;

const char* const kStalled =
    "错误ID后8位：23456789\r\n提示：文件续传失败，请重新运行下载器重新下载";

// Clicks the pause button and lets the engine answer.
void Toggle(DownloadJob& job, FakeEngine& engine) {
    job.Handle(PausePressed{});
    engine.Deliver();
}

// Paused, the download is never judged stalled; resumed, the checks go on.
TEST_F(DownloadJobTest, PauseAndResume) {
    engine.task = Downloading(kMiB, 100 * kMiB, kMiB);
    Start();
    Pass(2000ms);
    job.Handle(PausePressed{});
    EXPECT_FALSE(host.view.pauseEnabled) << "no click while the engine's answer is out";
    engine.Deliver();
    EXPECT_TRUE(job.Paused());
    EXPECT_EQ(job.Phase(), JobPhase::Paused);
    EXPECT_TRUE(host.view.pauseResumes);
    EXPECT_TRUE(host.view.pauseEnabled);
    engine.task = Downloading(kMiB, 100 * kMiB, 0);
    engine.task.state = TaskState::Paused;
    Pass(200s);
    EXPECT_TRUE(host.failures.empty());
    EXPECT_EQ(GbkToUtf8(host.view.detail), "1MB/100MB 剩余：已暂停 速度：0Byte");

    job.Handle(PausePressed{});
    engine.Deliver();
    EXPECT_FALSE(job.Paused());
    EXPECT_EQ(job.Phase(), JobPhase::Downloading);
    EXPECT_FALSE(host.view.pauseResumes);
    EXPECT_EQ(engine.log, (std::vector<std::string>{"add http://drive.test/package.7z", "pause g1",
                                                    "resume g1"}));
    // The one-time check waits its full delay again after the resume.
    EXPECT_EQ(clock.Period(JobTimer::Check), 15000);
    engine.task = Downloading(2 * kMiB, 100 * kMiB, kMiB);
    Pass(16000ms);
    EXPECT_TRUE(host.failures.empty());
}

// Paused after the one-time check for several stall limits: nothing is reported. Resumed
// against a server that sends nothing more, the stall is reported one limit after the resume,
// not at once for the time spent paused; the files stay for the next start.
TEST_F(DownloadJobTest, AStallIsCountedFromTheResume) {
    engine.task = Downloading(kMiB, 100 * kMiB, kMiB);
    Start();
    std::uint64_t completed = kMiB;
    for (int second = 0; second < 16; ++second) {
        completed += 1000;
        engine.task = Downloading(completed, 100 * kMiB, kMiB);
        Pass(1000ms);
    }
    ASSERT_EQ(clock.Period(JobTimer::Check), 1000) << "the one-time check has run";
    Toggle(job, engine);
    ASSERT_TRUE(job.Paused());
    engine.task = Downloading(completed, 100 * kMiB, 0);
    engine.task.state = TaskState::Paused;
    Pass(180s);
    EXPECT_TRUE(host.failures.empty());
    EXPECT_TRUE(clock.Running(JobTimer::Check));

    Toggle(job, engine);
    ASSERT_FALSE(job.Paused());
    engine.task = Downloading(completed, 100 * kMiB, 0);
    const auto resumed = clock.Now();
    for (int second = 0; second < 120 && host.failures.empty(); ++second) {
        Pass(1000ms);
    }
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], kStalled);
    EXPECT_GE(clock.Now() - resumed, 60s);
    EXPECT_LE(clock.Now() - resumed, 62s);
    EXPECT_EQ(files.log, std::vector<std::string>{"restore control file"});
}

// Paused before the one-time check, for far longer than its delay: the check waits, and runs
// one whole delay after the resume.
TEST_F(DownloadJobTest, TheOneTimeCheckWaitsForTheResume) {
    engine.task = Downloading(kMiB, 100 * kMiB, kMiB);
    Start();
    Pass(2000ms);
    Toggle(job, engine);
    ASSERT_TRUE(job.Paused());
    engine.task = Downloading(kMiB, 100 * kMiB, 0);
    engine.task.state = TaskState::Paused;
    Pass(60s);
    EXPECT_EQ(clock.Period(JobTimer::Check), 15000) << "the one-time check ran while paused";
    EXPECT_TRUE(host.failures.empty());

    Toggle(job, engine);
    engine.task = Downloading(2 * kMiB, 100 * kMiB, kMiB);
    Pass(14000ms);
    EXPECT_EQ(clock.Period(JobTimer::Check), 15000) << "the check ran before its delay";
    Pass(2000ms);
    EXPECT_EQ(clock.Period(JobTimer::Check), 1000) << "the check did not run after its delay";
    EXPECT_TRUE(host.failures.empty());
}

// The engine is lost while paused: the new engine gets the task back paused, nothing is
// reported however long the pause lasts, and the button resumes the new task.
TEST_F(DownloadJobTest, AnEngineLostWhilePausedGetsTheTaskBackPaused) {
    engine.task = Downloading(kMiB, 100 * kMiB, kMiB);
    Start();
    Pass(2000ms);
    Toggle(job, engine);
    ASSERT_TRUE(job.Paused());
    engine.task.state = TaskState::Paused;
    engine.running = false;
    engine.answering = false;
    Pass(1000ms);
    EXPECT_EQ(engine.log,
              (std::vector<std::string>{"add http://drive.test/package.7z", "pause g1", "relaunch",
                                        "add paused http://drive.test/package.7z"}));
    EXPECT_EQ(job.Gid(), "g2");
    EXPECT_TRUE(job.Paused());
    EXPECT_TRUE(host.view.pauseResumes);
    EXPECT_TRUE(host.view.pauseEnabled);
    engine.task = Downloading(kMiB, 100 * kMiB, 0);
    engine.task.gid = "g2";
    engine.task.state = TaskState::Paused;
    Pass(200s);
    EXPECT_TRUE(host.failures.empty());
    EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(), "relaunch"), 1);

    Toggle(job, engine);
    EXPECT_FALSE(job.Paused());
    EXPECT_EQ(engine.log.back(), "resume g2");
}

// A job that may not pause (the unattended mode's) offers no button and ignores the command.
TEST(DownloadJobPause, AJobThatMayNotPauseNeverPauses) {
    Rig rig;
    JobTimings timings;
    timings.pausable = false;
    DownloadJob job{JobPorts{rig.clock, rig.engine, rig.resolver, rig.files, rig.files, rig.files,
                             rig.extraction, rig.host, &rig.log},
                    timings};
    Settings settings;
    RemoteConfig remote;
    remote.driveName = "直连"_gbk;
    remote.shareAddress = "http://drive.test/package.7z";
    rig.engine.task = Downloading(kMiB, 100 * kMiB, kMiB);
    job.Handle(
        StartPressed{{&settings, &remote, "package.7z", "DOC0123456789"}, "/dl/", "/games/"});
    rig.Settle();
    ASSERT_EQ(job.Gid(), "g1");
    job.Handle(PausePressed{});
    rig.Settle();
    EXPECT_FALSE(job.Paused());
    EXPECT_FALSE(rig.host.view.pauseVisible);
    EXPECT_EQ(rig.engine.log, std::vector<std::string>{"add http://drive.test/package.7z"});
}

}  // namespace
}  // namespace corvane
