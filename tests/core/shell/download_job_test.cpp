// The download job's sequencing, driven by events with a fake engine, resolver, file system
// and clock: which commands go out and what the page shows, in milliseconds.

#include "core/shell/download/download_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine/engine_client.h"
#include "core/text/encoding.h"
#include "tests/core/shell/download_job_fakes.h"

namespace corvane {
namespace {

using namespace jobtest;

TEST_F(DownloadJobTest, ADownloadFromStartToHandOver) {
    EXPECT_EQ(job.Phase(), JobPhase::Idle);
    engine.task = Downloading(0, 100 * kMiB, 0);
    JobContext context{&settings, &remote, "package.7z", "DOC0123456789"};
    job.Handle(StartPressed{context, "/dl/", "/games/"});
    EXPECT_EQ(job.Phase(), JobPhase::Resolving);
    EXPECT_TRUE(job.Busy());
    EXPECT_EQ(host.pages, std::vector<JobPage>{JobPage::Progress});
    EXPECT_EQ(files.saved, "/dl/");
    // A second press while resolving does nothing.
    job.Handle(StartPressed{context, "/dl/", "/games/"});
    EXPECT_EQ(resolver.asked.size(), 1u);

    resolver.Deliver();
    EXPECT_EQ(job.Phase(), JobPhase::HandingOver);
    EXPECT_EQ(engine.log, std::vector<std::string>{"add http://drive.test/package.7z"});
    engine.Deliver();
    EXPECT_EQ(job.Phase(), JobPhase::Downloading);
    EXPECT_EQ(job.Gid(), "g1");
    EXPECT_EQ(clock.Period(JobTimer::Tick), 1000);
    EXPECT_EQ(clock.Period(JobTimer::Check), 15000);
    EXPECT_TRUE(host.view.pauseVisible);

    engine.task = Downloading(50 * kMiB, 100 * kMiB, 10 * kMiB);
    // Several parts come at once: the first 25 pieces, and the last 17.
    engine.task.pieceLength = 2 * kMiB;
    engine.task.bitfield = "ffffff807fffc";
    Pass(1000ms);
    EXPECT_EQ(host.view.progress, 50);
    EXPECT_EQ(GbkToUtf8(host.view.detail), "50MB/100MB 剩余：0:0:5 速度：10MB");
    EXPECT_EQ(Status(), "50%");
    EXPECT_EQ(GbkToUtf8(host.view.caption), "已下载50%");
    // A 7z follows with the extraction, told what of the package is on disk.
    EXPECT_EQ(extraction.log, std::vector<std::string>{"start"});
    EXPECT_EQ(extraction.advanced, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                       {0, 50 * kMiB}, {66 * kMiB, 100 * kMiB}}));

    // The one-time check passes and the checks go on at the tick's period.
    Pass(14000ms);
    EXPECT_EQ(clock.Period(JobTimer::Check), 1000);
    EXPECT_TRUE(host.failures.empty());

    engine.task = Finished(100 * kMiB);
    Pass(1000ms);
    EXPECT_EQ(job.Phase(), JobPhase::Complete);
    EXPECT_EQ(host.downloaded, 1);
    EXPECT_EQ(host.offers, std::vector<std::string>{"已下载完成请您选择位置进行安装"});
    EXPECT_EQ(host.installs, 0);
    EXPECT_FALSE(host.view.pauseVisible);
    EXPECT_FALSE(clock.Running(JobTimer::Tick));
    EXPECT_FALSE(clock.Running(JobTimer::Check));
    EXPECT_EQ(extraction.log, (std::vector<std::string>{"start", "complete"}));
    const int queries = engine.queries;
    Pass(5000ms);
    EXPECT_EQ(engine.queries, queries) << "nothing is asked once the package is handed over";
}

// Whether a completed download is installed at once or offered follows the user's choice as it
// stands when the download completes, not as it stood at the start.
TEST_F(DownloadJobTest, CompletedDownloadFollowsTheInstallChoiceOfItsEnd) {
    for (const bool installAtEnd : {true, false}) {
        SCOPED_TRACE(installAtEnd ? "install" : "offer");
        Rig r;
        r.job.Handle(InstallChoice{!installAtEnd});
        r.engine.task = Downloading(0, 100 * kMiB, kMiB);
        r.Start(settings, remote);
        r.Pass(2000ms);
        r.job.Handle(InstallChoice{installAtEnd});
        r.engine.task = Finished(100 * kMiB);
        r.Pass(1000ms);
        EXPECT_EQ(r.job.Phase(), JobPhase::Complete);
        EXPECT_EQ(r.host.installs, installAtEnd ? 1 : 0);
        EXPECT_EQ(r.host.downloaded, installAtEnd ? 0 : 1);
    }
}

// A package that completes before the first tick is handed over from the queries made in
// between, about 50 ms after it completes.
TEST_F(DownloadJobTest, CompletionWithinTheFirstTick) {
    engine.task = Downloading(0, kMiB, 0);
    Start();
    engine.task = Finished(kMiB);
    Pass(120ms);
    EXPECT_EQ(host.downloaded, 1);
    EXPECT_EQ(job.Phase(), JobPhase::Complete);
}

// The extraction that follows the download starts within the display's first period, and
// what the engine has on disk reaches it between the ticks; a completion is handed over as
// soon. The display keeps its rhythm.
TEST_F(DownloadJobTest, TheExtractionLearnsWhatIsOnDiskBetweenTicks) {
    engine.task = Downloading(10 * kMiB, 100 * kMiB, 10 * kMiB);
    engine.task.pieceLength = 10 * kMiB;
    engine.task.bitfield = "800";
    Start();
    Pass(300ms);
    ASSERT_EQ(extraction.log, std::vector<std::string>{"start"});
    EXPECT_EQ(extraction.advanced,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 10 * kMiB}}));
    Pass(700ms);
    const std::string shown = Status();
    engine.task = Downloading(40 * kMiB, 100 * kMiB, 10 * kMiB);
    engine.task.pieceLength = 10 * kMiB;
    engine.task.bitfield = "e40";
    Pass(300ms);
    EXPECT_EQ(extraction.advanced, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                       {0, 30 * kMiB}, {50 * kMiB, 60 * kMiB}}));
    EXPECT_EQ(Status(), shown) << "the display waits for its tick";
    engine.task = Finished(100 * kMiB);
    Pass(300ms);
    EXPECT_EQ(host.downloaded, 1);
    EXPECT_EQ(extraction.log, (std::vector<std::string>{"start", "complete"}));
    const int queries = engine.queries;
    Pass(3000ms);
    EXPECT_EQ(engine.queries, queries) << "the follow queries end with the download";
}

// The one-time check's three failures, each with its texts and what happens to the files.
TEST_F(DownloadJobTest, TheOneTimeCheckFailures) {
    struct Case {
        const char* name;
        std::int64_t freeMiB;
        StatusSnapshot task;
        std::string detail;
        std::string status;
        std::vector<JobPage> pages;
        int webPages;
    };
    const Case cases[] = {
        {"no space",
         10,
         Downloading(0, 100 * kMiB, kMiB),
         "错误ID后8位：23456789\r\n提示：需要100MB 当前选择位置剩余10MB\r\n"
         "剩余空间不足，请更换下载位置",
         "0%",
         {JobPage::Progress, JobPage::Folder},
         0},
        {"stalled resume",
         100000,
         Downloading(10 * kMiB, 100 * kMiB, 0),
         "错误ID后8位：23456789\r\n提示：文件续传失败，请重新运行下载器重新下载",
         "请重新运行下载器下载",
         {JobPage::Progress},
         0},
        {"unknown size",
         100000,
         Downloading(10 * kMiB, 0, kMiB),
         "错误ID后8位：23456789\r\n地址ID后10位：package.7z\r\n提示：请联系管理员",
         "下载失败请重试或官网下载",
         {JobPage::Progress},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.files.freeMiB = c.freeMiB;
        r.engine.task = c.task;
        r.Start(settings, remote);
        r.Pass(15000ms);
        const DownloadJob& job = r.job;
        const FakeHost& host = r.host;
        const FakeEngine& engine = r.engine;
        const FakeFiles& files = r.files;
        const FakeClock& clock = r.clock;
        EXPECT_EQ(job.Phase(), JobPhase::Failed);
        ASSERT_EQ(host.failures.size(), 1u);
        EXPECT_EQ(host.failures[0], c.detail);
        EXPECT_EQ(GbkToUtf8(host.view.status), c.status);
        EXPECT_EQ(host.failureStatuses, std::vector<std::string>{c.status});
        EXPECT_EQ(host.pages, c.pages);
        EXPECT_EQ(host.webPages, c.webPages);
        EXPECT_EQ(engine.log.back(), "remove g1");
        EXPECT_EQ(files.log, std::vector<std::string>{"remove package"});
        EXPECT_FALSE(clock.Running(JobTimer::Tick));
        EXPECT_FALSE(clock.Running(JobTimer::Check));
        EXPECT_FALSE(host.view.pauseVisible);
    }
}

// After the one-time check, a download that stops moving is reported stalled one limit after
// its last byte, whenever that was; its files are kept for the next start.
TEST_F(DownloadJobTest, AStallAtAnyTime) {
    for (const Ms lastByte : {16000ms, 30000ms, 95000ms}) {
        SCOPED_TRACE(lastByte.count());
        Rig r;
        r.engine.task = Downloading(kMiB, 100 * kMiB, kMiB);
        r.Start(settings, remote);
        std::uint64_t completed = kMiB;
        const auto start = r.clock.Now();
        // Bytes come until `lastByte`, then none.
        auto engineSays = [&] {
            const bool moving = r.clock.Now() - start < lastByte;
            completed += moving ? 1000 : 0;
            r.engine.task = Downloading(completed, 100 * kMiB, moving ? kMiB : 0);
        };
        for (int second = 0; second < 300 && r.host.failures.empty(); ++second) {
            r.Pass(1000ms, engineSays);
        }
        const FakeHost& host = r.host;
        const FakeFiles& files = r.files;
        const FakeClock& clock = r.clock;
        ASSERT_EQ(host.failures.size(), 1u);
        EXPECT_EQ(host.failures[0],
                  "错误ID后8位：23456789\r\n提示：文件续传失败，请重新运行下载器重新下载");
        const auto reportedAfter = clock.Now() - start;
        EXPECT_GE(reportedAfter, lastByte + 60s);
        EXPECT_LE(reportedAfter, lastByte + 62s);
        EXPECT_EQ(files.log, std::vector<std::string>{"restore control file"});
    }
}

// An engine lost once is started again and given the task again; lost twice, the job ends.
TEST_F(DownloadJobTest, EngineLostOnceThenTwice) {
    engine.task = Downloading(kMiB, 100 * kMiB, kMiB);
    Start();
    Pass(2000ms);
    engine.running = false;
    engine.answering = false;
    Pass(1000ms);
    EXPECT_EQ(engine.log, (std::vector<std::string>{"add http://drive.test/package.7z", "relaunch",
                                                    "add http://drive.test/package.7z"}));
    EXPECT_EQ(job.Phase(), JobPhase::Downloading);
    EXPECT_EQ(job.Gid(), "g2");
    EXPECT_TRUE(host.view.pauseEnabled);
    Pass(5000ms);
    EXPECT_TRUE(host.failures.empty());

    // Silent for ten seconds while its process runs: lost again, and the job ends.
    engine.answering = false;
    Pass(11000ms);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], "错误ID后8位：23456789\r\n提示：下载引擎意外退出");
    EXPECT_EQ(job.Phase(), JobPhase::Failed);
    EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(), "relaunch"), 1);
    EXPECT_EQ(extraction.log.back(), "stop");
}

// An engine that cannot be started again ends the job at once.
TEST_F(DownloadJobTest, AnEngineThatWillNotStartAgain) {
    engine.task = Downloading(kMiB, 100 * kMiB, kMiB);
    Start();
    engine.running = false;
    engine.relaunches = false;
    Pass(1000ms);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], "错误ID后8位：23456789\r\n提示：下载引擎意外退出");
}

// Four sources: the first two resolve to nothing, the third's task fails in the engine, the
// fourth downloads. Each move says so on the status line.
TEST_F(DownloadJobTest, FailoverAcrossFourSources) {
    remote.shareAddress = "broken-1";
    remote.backupSources = {{2, "直连"_gbk, "", "broken-2"},
                            {3, "直连"_gbk, "", "http://third.test/p.7z"},
                            {4, "直连"_gbk, "", "http://fourth.test/p.7z"}};
    engine.task = Failed(3);
    Start();
    EXPECT_EQ(resolver.asked,
              (std::vector<Text>{"broken-1", "broken-2", "http://third.test/p.7z"}));
    EXPECT_EQ(host.switches, (std::vector<std::string>{"正在切换备用线路2", "正在切换备用线路3"}));
    Pass(1000ms);
    EXPECT_EQ(host.switches.back(), "正在切换备用线路4");
    EXPECT_EQ(resolver.asked.back(), "http://fourth.test/p.7z");
    EXPECT_EQ(engine.log, (std::vector<std::string>{"add http://third.test/p.7z", "remove g1",
                                                    "add http://fourth.test/p.7z"}));
    engine.task = Finished(kMiB);
    Pass(1000ms);
    EXPECT_EQ(host.downloaded, 1);
    EXPECT_TRUE(host.failures.empty());
}

// On the last source the engine's failure is shown with its own reason, and the files stay.
TEST_F(DownloadJobTest, TheLastSourcesEngineFailure) {
    engine.task = Failed(22);
    Start();
    Pass(1000ms);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], "错误ID后8位：23456789\r\n提示：HTTP响应超时或响应错误");
    EXPECT_EQ(Status(), "下载失败请重试或官网下载");
    EXPECT_EQ(files.log, std::vector<std::string>{"restore control file"});
}

// Answers that come after the job moved on are dropped: a resolution past its deadline, and
// a query answer about the task a switch of source left.
TEST_F(DownloadJobTest, LateAnswersAreDropped) {
    settings.resolveDeadlineSeconds = 5;
    remote.backupSources = {{2, "直连"_gbk, "", "http://second.test/p.7z"}};
    resolver.hold = true;
    Start();
    Pass(2000ms);
    EXPECT_EQ(Status(), "正在解析线路1（直连）");
    Pass(3000ms);
    EXPECT_EQ(host.switches, std::vector<std::string>{"正在切换备用线路2"});
    ASSERT_EQ(resolver.held.size(), 2u);
    resolver.held[1]();  // the second source answers
    engine.task = Downloading(0, kMiB, 0);
    Settle();
    EXPECT_EQ(engine.log, std::vector<std::string>{"add http://second.test/p.7z"});
    resolver.held[0]();  // the first, long past its deadline: nothing happens
    Settle();
    EXPECT_EQ(engine.log, std::vector<std::string>{"add http://second.test/p.7z"});
    EXPECT_EQ(job.Phase(), JobPhase::Downloading);

    // A tick's answer held until the task has failed over is not shown.
    engine.hold = true;
    Pass(1000ms);
    engine.task = Failed(3);
    engine.hold = false;
    Settle();
    EXPECT_EQ(job.Phase(), JobPhase::Failed) << "the last source fails with its reason";
}

// A complete package at the start: installed at once, or checked first when the document names
// its checksum; a wrong one is removed and downloaded again.
TEST_F(DownloadJobTest, APackageAlreadyThere) {
    files.present = {"/dl/package.7z"};
    Start();
    EXPECT_EQ(host.installs, 1);
    EXPECT_TRUE(resolver.asked.empty());

    remote.fileChecksum = "sha-256=" + std::string(64, 'a');
    files.present = {"/dl/package.7z"};
    files.matches = false;
    Start();
    EXPECT_EQ(files.log, (std::vector<std::string>{"check package", "remove package"}));
    EXPECT_EQ(host.installs, 1);
    EXPECT_EQ(resolver.asked.size(), 1u);

    // Wrong bytes that cannot be deleted are never installed, and the user is told.
    FakeFiles stuck;
    stuck.present = {"/dl/package.7z"};
    stuck.matches = false;
    stuck.undeletable = true;
    DownloadJob other{JobPorts{clock, engine, resolver, stuck, stuck, stuck, extraction, host}};
    other.Handle(
        StartPressed{{&settings, &remote, "package.7z", "DOC0123456789"}, "/dl/", "/games/"});
    EXPECT_EQ(other.Phase(), JobPhase::Failed);
    EXPECT_EQ(host.failures.back(), "错误ID后8位：23456789\r\n提示：安装包校验失败，请重试");
    EXPECT_EQ(host.installs, 1);
}

// A magnet link the engine refuses to take is shown at once with its reason.
TEST_F(DownloadJobTest, ARefusedMagnetLink) {
    remote.shareAddress = "magnet:?xt=urn:btih:zz";
    engine.refuse = true;
    Start();
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], "错误ID后8位：23456789\r\n提示：磁力链不正确");
    EXPECT_FALSE(clock.Running(JobTimer::Tick));
}

// A slow server's failures keep what a whole control file lets the next start resume.
TEST_F(DownloadJobTest, ASlowServerNeverCostsTheDownload) {
    for (const StatusSnapshot& slow :
         {Downloading(10 * kMiB, 100 * kMiB, 0), Downloading(10 * kMiB, 0, kMiB)}) {
        Rig r;
        r.files.partialTotal = 100 * kMiB;
        r.engine.task = slow;
        r.Start(settings, remote);
        r.Pass(15000ms);
        const FakeHost& host = r.host;
        const FakeFiles& files = r.files;
        ASSERT_EQ(host.failures.size(), 1u);
        EXPECT_EQ(files.log, std::vector<std::string>{"restore control file"});
    }
}

// The control file is looked for every 50 ms from the hand-over until a whole one is kept, and
// not after.
TEST_F(DownloadJobTest, TheControlFileIsKeptFromTheFirstMoment) {
    files.lookUntilKept = 4;
    engine.task = Downloading(0, 100 * kMiB, kMiB);
    Start();
    EXPECT_EQ(files.remembered, 1);
    Pass(200ms);
    EXPECT_EQ(files.remembered, 5);
    Pass(500ms);
    EXPECT_EQ(files.remembered, 5);
    Pass(1000ms);
    EXPECT_EQ(files.remembered, 6) << "the tick keeps it too";
}

// A control file a full disk tore, with no whole copy to put back: the package goes and is
// downloaded afresh; a whole one, or a swarm's empty stand-in, stays.
TEST_F(DownloadJobTest, ATornControlFileAtTheStart) {
    files.present = {"/dl/package.7z", "/dl/package.7z.aria2"};
    files.torn = {"/dl/package.7z"};
    Start();
    EXPECT_EQ(files.log, (std::vector<std::string>{"restore control file", "remove package"}));
    EXPECT_EQ(engine.log, std::vector<std::string>{"add http://drive.test/package.7z"});

    FakeFiles whole;
    whole.present = {"/dl/package.7z", "/dl/package.7z.aria2"};
    DownloadJob other{JobPorts{clock, engine, resolver, whole, whole, whole, extraction, host}};
    other.Handle(
        StartPressed{{&settings, &remote, "package.7z", "DOC0123456789"}, "/dl/", "/games/"});
    EXPECT_TRUE(whole.log.empty());

    remote.shareAddress = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
    FakeFiles standIn;
    standIn.present = {"/dl/package.7z", "/dl/package.7z.aria2"};
    standIn.torn = {"/dl/package.7z"};
    DownloadJob swarm{
        JobPorts{clock, engine, resolver, standIn, standIn, standIn, extraction, host}};
    swarm.Handle(
        StartPressed{{&settings, &remote, "package.7z", "DOC0123456789"}, "/dl/", "/games/"});
    EXPECT_TRUE(standIn.log.empty());
}

// A swarm's torrent the engine takes in but makes no task of is no finished package.
TEST_F(DownloadJobTest, AMagnetWhoseTorrentTheEngineRejects) {
    remote.shareAddress = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
    engine.task = Downloading(0, 0, 0);
    engine.task.fetchingMetadata = true;
    engine.task.torrent = true;
    Start();
    engine.task.state = TaskState::Complete;
    Pass(1000ms);
    EXPECT_EQ(host.downloaded, 0);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], "错误ID后8位：23456789\r\n提示：磁力链不正确");
}

// A drive address that expires mid-download: the same source is resolved again, at least 5 s
// after the previous time and at most 3 times, the engine given the new address (it resumes
// from its control file); a fourth expiry moves to the backup source. Nothing secret is
// logged.
TEST_F(DownloadJobTest, AnExpiredAddressIsResolvedAgainThenTheNextSource) {
    remote.backupSources = {{2, "直连"_gbk, "", "http://second.test/p.7z"}};
    resolver.signing = true;
    files.partialTotal = 100 * kMiB;
    engine.task = Downloading(kMiB, 100 * kMiB, kMiB);
    Start();
    const auto started = clock.Now();
    std::vector<Ms> resolvedAt;
    std::uint64_t done = kMiB;
    // Six addresses that each bring bytes before they expire, as a drive's short-lived
    // addresses do through a long download, then addresses that bring nothing.
    for (int expiry = 1; expiry <= 9 && host.switches.empty(); ++expiry) {
        SCOPED_TRACE(expiry);
        Pass(1000ms);
        engine.task = GaveUp(done, 1, kExpired);
        const std::size_t asked = resolver.asked.size();
        Pass(1000ms);
        if (host.switches.empty()) {
            EXPECT_EQ(Status(), "正在重新获取下载地址");
        }
        for (int step = 0; step < 100 && resolver.asked.size() == asked; ++step) {
            Pass(100ms);
        }
        ASSERT_EQ(resolver.asked.size(), asked + 1);
        resolvedAt.push_back(std::chrono::duration_cast<Ms>(clock.Now() - started));
        if (expiry < 6) {
            done += kMiB;
        }
        engine.task = Downloading(done, 100 * kMiB, kMiB);
    }
    // Every address that brought bytes was followed by a new one; three in a row that brought
    // nothing (the sixth, seventh and eighth) give the source up.
    std::vector<Text> expected(9, "http://drive.test/package.7z");
    expected.push_back("http://second.test/p.7z");
    EXPECT_EQ(resolver.asked, expected);
    EXPECT_EQ(host.switches, std::vector<std::string>{"正在切换备用线路2"});
    for (std::size_t i = 1; i < 8; ++i) {
        EXPECT_GE(resolvedAt[i] - resolvedAt[i - 1], 5000ms) << i;
    }
    // Each new address went to the engine after the old task was let go, without a deletion.
    EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(), "remove g1"), 9);
    EXPECT_EQ(engine.log.at(2), "add http://drive.test/package.7z?sign=SECRET2");
    EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "remove package"), 0);
    engine.task = Finished(100 * kMiB);
    Pass(1000ms);
    EXPECT_EQ(host.downloaded, 1);
    EXPECT_TRUE(host.failures.empty());
    EXPECT_TRUE(rig.log.Says("resolve again: source 1"));
    EXPECT_TRUE(rig.log.Says("code 1, HTTP 403"));
    for (const std::string& line : rig.log.lines) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        EXPECT_EQ(line.find("sign="), std::string::npos) << line;
    }
}

// On the last source, a new address that does not come (or that the engine refuses at once)
// ends in the failure display with the cause; an address refused before any byte came is not
// resolved again.
TEST_F(DownloadJobTest, ResolvingAgainOnTheLastSource) {
    resolver.failAfter = 1;
    engine.task = Downloading(kMiB, 100 * kMiB, kMiB);
    Start();
    Pass(1000ms);
    engine.task = GaveUp(2 * kMiB, 1, kExpired);
    Pass(1000ms);
    EXPECT_EQ(resolver.asked.size(), 2u);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0],
              "错误ID后8位：23456789\r\n提示：下载地址已过期或被服务器拒绝（HTTP 403）");
    EXPECT_EQ(files.log,
              (std::vector<std::string>{"restore control file", "restore control file"}));

    Rig fresh;
    fresh.engine.task = GaveUp(0, 1, kExpired);
    fresh.Start(settings, remote);
    fresh.Pass(3000ms);
    EXPECT_EQ(fresh.resolver.asked.size(), 1u);
    ASSERT_EQ(fresh.host.failures.size(), 1u);
}

// A server that goes away mid-download is waited for: the task is given to the engine again
// after waits of 1, 2, 4 … s while the detail line says so, and once bytes come again the job
// goes on. Away for longer than 60 s, the failure shows with its cause.
TEST_F(DownloadJobTest, ABriefOutageIsRiddenThrough) {
    engine.task = Downloading(10 * kMiB, 100 * kMiB, kMiB);
    Start();
    Pass(2000ms);
    engine.task = GaveUp(10 * kMiB, 1, kRefused);
    Pass(1000ms);
    EXPECT_EQ(GbkToUtf8(host.view.detail), "10MB/100MB 剩余：等待服务器… 速度：0Byte");
    EXPECT_TRUE(host.failures.empty());
    Pass(10000ms);
    // Given again after 1, 2 and 4 s (each failing at the next tick), now waiting 8 s.
    EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(), "add http://drive.test/package.7z"),
              4);
    EXPECT_EQ(GbkToUtf8(host.view.detail), "10MB/100MB 剩余：等待服务器… 速度：0Byte");
    engine.task = Downloading(11 * kMiB, 100 * kMiB, kMiB);
    Pass(10000ms);
    EXPECT_EQ(GbkToUtf8(host.view.detail), "11MB/100MB 剩余：0:1:29 速度：1MB");
    EXPECT_EQ(job.Phase(), JobPhase::Downloading);
    EXPECT_TRUE(host.failures.empty());
    EXPECT_TRUE(rig.log.Says("outage over"));

    // Away for good: the failure comes once 60 s have passed, with the cause.
    engine.task = GaveUp(11 * kMiB, 1, kRefused);
    const auto gone = clock.Now();
    for (int second = 0; second < 120 && host.failures.empty(); ++second) {
        Pass(1000ms);
    }
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], "错误ID后8位：23456789\r\n提示：无法连接下载服务器");
    EXPECT_GE(clock.Now() - gone, 60s);
    EXPECT_TRUE(rig.log.Says("failure shown: 无法连接下载服务器 (下载失败请重试或官网下载)"));
    EXPECT_LE(clock.Now() - gone, 63s);
    EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "remove package"), 0);
}

// Each engine failure shows its own cause; only a failure without a code is unknown.
TEST_F(DownloadJobTest, TheTrueCauseOnTheLastSource) {
    struct Case {
        StatusSnapshot task;
        std::string hint;
    };
    const Case cases[] = {
        {GaveUp(0, 1, kExpired), "下载地址已过期或被服务器拒绝（HTTP 403）"},
        {GaveUp(0, 1, "The response status is not successful. status=410"),
         "下载地址已过期或被服务器拒绝（HTTP 410）"},
        {GaveUp(0, 3, "Resource not found"), "找不到资源"},
        {GaveUp(0, 1, kRefused), "无法连接下载服务器"},
        {GaveUp(0, 2, "Timeout."), "下载服务器响应超时"},
        {GaveUp(0, 22, "The response status is not successful. status=500"),
         "下载服务器出错（HTTP 500）"},
        {GaveUp(0, 9, ""), "磁盘空间不足"},
        {GaveUp(0, 1, "something new"), "下载引擎错误1：something new"},
        {GaveUp(0, 0, ""), "未知错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        Rig r;
        r.engine.task = c.task;
        r.Start(settings, remote);
        r.Pass(1000ms);
        ASSERT_EQ(r.host.failures.size(), 1u);
        EXPECT_EQ(r.host.failures[0], "错误ID后8位：23456789\r\n提示：" + c.hint);
    }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The installation already in the install folder, as a test sets it, and the updates asked of it.
class FakeInstallation : public JobInstallation {
  public:
    InstalledView Look(const Text& installDir) override {
        looked.push_back(installDir);
        return seen;
    }
    void Update(const UpdateRequest& request, std::function<void(UpdateProgress)> progress,
                std::function<void(UpdateOutcome)> done) override {
        requests.push_back(request);
        reportProgress = std::move(progress);
        finish = std::move(done);
    }
    InstalledView seen;
    std::vector<Text> looked;
    std::vector<UpdateRequest> requests;
    std::function<void(UpdateProgress)> reportProgress;
    std::function<void(UpdateOutcome)> finish;
};

class InstalledHost : public FakeHost {
  public:
    void ShowInstalled(const Text& status) override { installed.push_back(GbkToUtf8(status)); }
    void Probed(const PackageIdentity& identity) override { probed.push_back(identity); }
    std::vector<std::string> installed;
    std::vector<PackageIdentity> probed;
};

struct InstalledRig {
    InstalledRig() {
        settings.resolveDeadlineSeconds = 60;
        remote.driveName = "直连"_gbk;
        remote.shareAddress = "http://drive.test/package.7z";
        installation.seen.state = RecordState::Loaded;
        installation.seen.record.package = {"sha-256=" + std::string(64, 'a'), 100, "", ""};
        installation.seen.record.files = {{"game.sh", 3, 0x352441C2, 1}};
    }
    void Start() {
        job.Handle(
            StartPressed{{&settings, &remote, "package.7z", "DOC0123456789"}, "/dl/", "/games/"});
        resolver.Deliver();
    }
    Settings settings;
    RemoteConfig remote;
    FakeClock clock;
    FakeEngine engine;
    FakeResolver resolver;
    FakeFiles files;
    FakeExtraction extraction;
    InstalledHost host;
    FakeInstallation installation;
    DownloadJob job{JobPorts{clock, engine, resolver, files, files, files, extraction, host,
                             nullptr, &installation}};
};

TEST(DownloadJobInstalled, ACurrentInstallationWithTheDocumentsDigestStartsWithoutARequest) {
    InstalledRig rig;
    rig.remote.fileChecksum = "sha-256=" + std::string(64, 'A');  // either letter case
    rig.Start();
    EXPECT_EQ(rig.installation.looked, std::vector<Text>{"/games/"});
    EXPECT_EQ(rig.host.installed, std::vector<std::string>{"已是最新版本"});
    EXPECT_EQ(rig.job.Phase(), JobPhase::Complete);
    EXPECT_TRUE(rig.resolver.asked.empty());
    EXPECT_TRUE(rig.engine.log.empty());
    EXPECT_TRUE(rig.installation.requests.empty());
    EXPECT_EQ(rig.host.installs, 0);

    // The same installation with a damaged file is repaired through the update.
    InstalledRig damaged;
    damaged.remote.fileChecksum = rig.remote.fileChecksum;
    damaged.installation.seen.damaged = {0};
    damaged.Start();
    ASSERT_EQ(damaged.installation.requests.size(), 1u);
    ASSERT_EQ(damaged.installation.requests[0].damage.size(), 1u);
    EXPECT_EQ(damaged.installation.requests[0].damage[0].path, "game.sh");
    EXPECT_EQ(damaged.installation.requests[0].digest, "sha-256=" + std::string(64, 'a'));
    EXPECT_TRUE(damaged.host.installed.empty());
}

TEST(DownloadJobInstalled, TheUpdatesOutcomeDecidesBetweenFinishedAndTheWholeDownload) {
    struct Case {
        UpdateOutcome::Result result;
        std::vector<std::string> installed;
        std::vector<std::string> engineLog;
        JobPhase phase;
    };
    const std::vector<Case> cases = {
        {UpdateOutcome::Result::Current, {"已是最新版本"}, {}, JobPhase::Complete},
        {UpdateOutcome::Result::Updated, {"更新完成"}, {}, JobPhase::Complete},
        {UpdateOutcome::Result::WholeDownload,
         {},
         {"add http://drive.test/package.7z"},
         JobPhase::HandingOver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        InstalledRig rig;  // no digest in the document: the server is asked
        rig.Start();
        ASSERT_EQ(rig.installation.requests.size(), 1u);
        EXPECT_EQ(rig.installation.requests[0].package.url, "http://drive.test/package.7z");
        EXPECT_EQ(rig.installation.requests[0].record.files.size(), 1u);
        EXPECT_EQ(rig.job.Phase(), JobPhase::Updating);
        EXPECT_TRUE(rig.job.Busy());
        EXPECT_TRUE(rig.engine.log.empty());

        rig.clock.SetNow(rig.clock.Now() + 2s);
        rig.installation.reportProgress({2 * kMiB, 4 * kMiB, 100 * kMiB});
        EXPECT_EQ(GbkToUtf8(rig.host.view.status), "正在更新：需下载 4MB / 完整安装包 100MB");
        EXPECT_EQ(rig.host.view.progress, 50);
        EXPECT_EQ(GbkToUtf8(rig.host.view.detail), "2MB/4MB 剩余：0:0:2 速度：1MB");

        UpdateOutcome outcome;
        outcome.result = c.result;
        outcome.identity = {"", 100 * kMiB, "\"v2\"", ""};
        rig.installation.finish(outcome);
        EXPECT_EQ(rig.host.installed, c.installed);
        EXPECT_EQ(rig.engine.log, c.engineLog);
        EXPECT_EQ(rig.job.Phase(), c.phase);
        ASSERT_EQ(rig.host.probed.size(), 1u);
        EXPECT_EQ(rig.host.probed[0].etag, "\"v2\"");
    }
}

// A finished package in the download folder beside a recorded installation: without the
// document's digest nothing tells it from the installed version, so the server is asked (the
// update), and a whole download after it fetches the server's package, not the old one.
TEST(DownloadJobInstalled, APackageOnDiskWithoutADigestGivesWayToTheServer) {
    InstalledRig rig;
    rig.files.present.insert("/dl/package.7z");
    rig.Start();
    EXPECT_EQ(rig.host.installs, 0);
    ASSERT_EQ(rig.installation.requests.size(), 1u);
    UpdateOutcome outcome;
    outcome.result = UpdateOutcome::Result::WholeDownload;
    rig.installation.finish(outcome);
    EXPECT_EQ(rig.files.log, std::vector<std::string>{"remove package"});
    EXPECT_EQ(rig.engine.log, std::vector<std::string>{"add http://drive.test/package.7z"});

    // With the document's digest, the package on disk is checked and installed as before.
    InstalledRig checked;
    checked.remote.fileChecksum = "sha-256=" + std::string(64, 'b');
    checked.files.present.insert("/dl/package.7z");
    checked.Start();
    EXPECT_EQ(checked.files.log, std::vector<std::string>{"check package"});
    EXPECT_EQ(checked.host.installs, 1);
    EXPECT_TRUE(checked.installation.requests.empty());
}

TEST(DownloadJobInstalled, AnInvalidRecordOrNoneIsTodaysDownload) {
    for (RecordState state : {RecordState::Missing, RecordState::Invalid}) {
        InstalledRig rig;
        rig.installation.seen.state = state;
        rig.Start();
        EXPECT_TRUE(rig.installation.requests.empty());
        EXPECT_EQ(rig.engine.log, std::vector<std::string>{"add http://drive.test/package.7z"});
    }
}

}  // namespace
}  // namespace corvane
