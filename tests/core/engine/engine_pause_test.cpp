// Pausing with the real engine: what the calls send, what the engine does with a paused task
// (no byte fetched, its files kept when it ends), and a task added paused.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "core/engine/control_file.h"
#include "core/engine/engine_client.h"
#include "core/engine/engine_launch.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/script/json_document.h"
#include "core/text/encoding.h"
#include "tests/support/curl_environment.h"
#include "tests/support/free_port.h"
#include "tests/support/package_server.h"
#include "tests/support/payload.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

constexpr std::uint64_t kMiB = 1048576;

template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

TEST(EnginePauseBodies, PauseAndUnpauseNameTheTask) {
    EXPECT_EQ(PauseBody("s3cret", "2089b05ecca3d829"),
              R"({"jsonrpc":"2.0","method":"aria2.pause","id":1,)"
              R"("params":["token:s3cret","2089b05ecca3d829"]})");
    EXPECT_EQ(UnpauseBody("s3cret", "2089b05ecca3d829"),
              R"({"jsonrpc":"2.0","method":"aria2.unpause","id":1,)"
              R"("params":["token:s3cret","2089b05ecca3d829"]})");
}

// The paused addUri carries every option of the plain one and the pause, whatever the values
// hold (tabs and braces included).
TEST(EnginePauseBodies, APausedAddCarriesEveryOptionAndThePause) {
    ResolvedLink link;
    link.url = "http://127.0.0.1/客户端.7z?a={\t\t{"_gbk;
    link.fileName = "客户端.7z"_gbk;
    link.directory = "/home/u/游戏\t\t{/"_gbk;
    link.header = "Cookie: a=\"1\"\r\nX-Other: \t\t{2}";
    link.referer = "誠"_gbk;
    JsonDocument plain(JsonEdition::Second);
    JsonDocument paused(JsonEdition::Second);
    ASSERT_TRUE(plain.Parse(AddUriBody("s", link)));
    ASSERT_TRUE(paused.Parse(AddPausedUriBody("s", link)));
    EXPECT_EQ(paused.GetText("method"), "aria2.addUri");
    EXPECT_EQ(paused.GetText("params[0]"), "token:s");
    EXPECT_EQ(paused.GetText("params[1][0]"), link.url);
    EXPECT_EQ(paused.GetText("params[2].pause"), "true");
    EXPECT_FALSE(plain.Exists("params[2].pause"));
    for (const char* key : {"out", "dir", "header", "referer", "['user-agent']", "split",
                            "continue", "['stream-piece-selector']", "['file-allocation']"}) {
        const std::string path = std::string("params[2]") + (key[0] == '[' ? "" : ".") + key;
        EXPECT_TRUE(plain.Exists(path)) << path;
        EXPECT_EQ(paused.GetText(path), plain.GetText(path)) << path;
    }
}

class EnginePauseTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ExtractZip(CORVANE_ENGINE_ARCHIVE, Utf8ToGbk(dir_.path().string())));
        settings_.netIpLookup.clear();  // no lookup page on this machine
        params_.exePath = Utf8ToGbk(dir_.File("aria2c"));
        params_.rpcPort = std::to_string(test::FreePort());
        params_.listenPort = std::to_string(test::FreePort());
        params_.dhtPort = std::to_string(test::FreePort());
    }

    void TearDown() override {
        // End only the engine this test started.
        const auto pid = static_cast<pid_t>(engine_.pid);
        if (pid > 0 && ProcessRunning(pid)) {
            kill(pid, SIGTERM);
            WaitFor([&] { return !ProcessRunning(pid); }, 5s);
        }
    }

    ResolvedLink Link(const std::string& url, const char* name) const {
        ResolvedLink link;
        link.url = url;
        link.fileName = name;
        link.directory = Utf8ToGbk((dir_.path() / "downloads").string()) + "/";
        link.split = "4";
        return link;
    }

    fs::path Downloaded(const char* name) const { return dir_.path() / "downloads" / name; }

    StatusSnapshot WaitForStatus(Text& gid, const Text& status) {
        StatusSnapshot last;
        WaitFor(
            [&] {
                last = QueryStatus(engine_, gid);
                return last.statusText == status;
            },
            30s);
        return last;
    }

    // The server sends nothing for `quiet`; the count it reported at the start.
    static std::uint64_t Quiet(const test::PackageServer& server, std::chrono::milliseconds quiet) {
        const std::uint64_t before = server.BytesSent();
        std::this_thread::sleep_for(quiet);
        EXPECT_EQ(server.BytesSent(), before);
        return before;
    }

    test::TempDir dir_;
    Settings settings_;
    EngineEndpoint engine_;
    EngineLaunchParams params_;
};

// Paused halfway, the task fetches nothing, and says so; pausing it again is refused; resumed,
// it completes with every byte right and no more bytes than the package and what was in flight.
TEST_F(EnginePauseTest, APausedTaskFetchesNothingUntilResumed) {
    ASSERT_TRUE(LaunchEngine(engine_, settings_, params_));
    const std::string payload = test::PatternBytes(16 * kMiB);
    test::PackageServer server(payload, "/pkg.7z", {.bytesPerSecond = 4 * kMiB});
    Text gid = AddDownload(engine_, Link(server.Url(), "pkg.7z"));
    ASSERT_FALSE(gid.empty());
    ASSERT_TRUE(WaitFor([&] { return server.BytesSent() >= 4 * kMiB; }, 20s));

    ASSERT_TRUE(PauseTask(engine_, gid));
    const StatusSnapshot paused = WaitForStatus(gid, "暂停"_gbk);
    ASSERT_EQ(paused.statusText, "暂停"_gbk);
    EXPECT_EQ(paused.totalLength, payload.size());
    std::this_thread::sleep_for(300ms);  // bytes already on their way
    Quiet(server, 3s);
    EXPECT_FALSE(PauseTask(engine_, gid));
    EXPECT_EQ(QueryStatus(engine_, gid).completedLength, paused.completedLength);

    ASSERT_TRUE(ResumeTask(engine_, gid));
    EXPECT_FALSE(ResumeTask(engine_, gid));
    ASSERT_EQ(WaitForStatus(gid, "完成"_gbk).statusText, "完成"_gbk);
    EXPECT_EQ(test::ReadFile(Downloaded("pkg.7z")), payload);
    EXPECT_LT(server.BytesSent(), payload.size() + 4 * kMiB);
    // Neither call reaches a task the engine does not know.
    EXPECT_FALSE(PauseTask(engine_, "0000000000000001"));
    EXPECT_FALSE(ResumeTask(engine_, "0000000000000001"));
}

// The engine ends (as it does after our program) with the task paused: the partial package and
// a whole control file stay; a new engine given the task paused fetches nothing, reports no
// sizes until resumed, and then takes up where the control file left off.
TEST_F(EnginePauseTest, APausedTaskKeepsItsFilesAcrossEngines) {
    ASSERT_TRUE(LaunchEngine(engine_, settings_, params_));
    const std::string payload = test::PatternBytes(16 * kMiB);
    test::PackageServer server(payload, "/pkg.7z", {.bytesPerSecond = 4 * kMiB});
    Text gid = AddDownload(engine_, Link(server.Url(), "pkg.7z"));
    ASSERT_TRUE(WaitFor([&] { return server.BytesSent() >= 10 * kMiB; }, 20s));
    ASSERT_TRUE(PauseTask(engine_, gid));
    ASSERT_EQ(WaitForStatus(gid, "暂停"_gbk).statusText, "暂停"_gbk);
    std::this_thread::sleep_for(300ms);
    const std::uint64_t sentBefore = Quiet(server, 1s);

    ShutdownEngine(engine_);
    ASSERT_TRUE(WaitFor([&] { return !ProcessRunning(static_cast<pid_t>(engine_.pid)); }, 10s));
    ASSERT_TRUE(fs::exists(Downloaded("pkg.7z")));
    const auto record = ReadControlRecord(test::ReadFile(Downloaded("pkg.7z.aria2")));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->totalLength, payload.size());
    const std::vector<FileRange> missing = IncompleteRanges(*record);
    EXPECT_FALSE(missing.empty());
    std::uint64_t written = payload.size();
    for (const FileRange& range : missing) {
        written -= std::min(written, range.length);
    }

    params_.rpcPort = std::to_string(test::FreePort());
    ASSERT_TRUE(LaunchEngine(engine_, settings_, params_));
    Text again = AddPausedDownload(engine_, Link(server.Url(), "pkg.7z"));
    ASSERT_FALSE(again.empty());
    const StatusSnapshot held = QueryStatus(engine_, again);
    EXPECT_EQ(held.statusText, "暂停"_gbk);
    EXPECT_EQ(held.totalLength, 0u);
    Quiet(server, 2s);
    EXPECT_EQ(server.BytesSent(), sentBefore);

    ASSERT_TRUE(ResumeTask(engine_, again));
    ASSERT_EQ(WaitForStatus(again, "完成"_gbk).statusText, "完成"_gbk);
    EXPECT_EQ(test::ReadFile(Downloaded("pkg.7z")), payload);
    // The control file was used. Of what came twice, the bytes sent before the pause but never
    // written (in the sockets' buffers then) had to come again; the rest, the new engine's
    // opening request from the start until it has read the control file, is well under the
    // written bytes a fresh start would fetch again.
    const std::uint64_t twice = server.BytesSent() - payload.size();
    const std::uint64_t lostInFlight = sentBefore - std::min(sentBefore, written);
    EXPECT_LT(twice - std::min(twice, lostInFlight), written * 3 / 4)
        << "sent before the pause " << sentBefore << ", written " << written << ", twice " << twice;
}

// The program ends while the task is paused (the window was closed): the engine follows it out
// on its own, as it does after every run, and leaves the partial package with a whole control
// file that records what came.
TEST_F(EnginePauseTest, APausedTaskKeepsItsFilesWhenTheEngineFollowsTheProgramOut) {
    const std::string payload = test::PatternBytes(16 * kMiB);
    test::PackageServer server(payload, "/pkg.7z", {.bytesPerSecond = 4 * kMiB});
    test::TempDir hold;
    test::ProgramResult launched;
    std::thread program([&] {
        launched =
            test::RunProgram({CORVANE_ENGINE_LAUNCHER, GbkToUtf8(params_.exePath), params_.rpcPort,
                              params_.listenPort, params_.dhtPort, hold.path().string()},
                             {}, 90s);
    });
    // However the test goes, the launcher is let go and waited for.
    struct Release {
        const test::TempDir& hold;
        std::thread& program;
        ~Release() {
            hold.Write("release", "");
            program.join();
        }
    } release{hold, program};

    ASSERT_TRUE(WaitFor([&] { return fs::exists(hold.path() / "engine"); }, 20s));
    std::istringstream lines(test::ReadFile(hold.path() / "engine"));
    long pid = 0;
    lines >> pid >> engine_.rpcSecret >> engine_.rpcPort;
    engine_.pid = pid;
    Text gid = AddDownload(engine_, Link(server.Url(), "pkg.7z"));
    ASSERT_FALSE(gid.empty());
    ASSERT_TRUE(WaitFor([&] { return server.BytesSent() >= 6 * kMiB; }, 20s));
    ASSERT_TRUE(PauseTask(engine_, gid));
    ASSERT_EQ(WaitForStatus(gid, "暂停"_gbk).statusText, "暂停"_gbk);
    const std::uint64_t completed = QueryStatus(engine_, gid).completedLength;

    hold.Write("release", "");
    EXPECT_TRUE(WaitFor([&] { return !ProcessRunning(static_cast<pid_t>(pid)); }, 15s))
        << "the engine outlived the program";
    ASSERT_TRUE(fs::exists(Downloaded("pkg.7z")));
    const auto record = ReadControlRecord(test::ReadFile(Downloaded("pkg.7z.aria2")));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->totalLength, payload.size());
    std::uint64_t missing = 0;
    for (const FileRange& range : IncompleteRanges(*record)) {
        missing += range.length;
    }
    // It records what had come, less the pieces that were in flight.
    EXPECT_GT(missing, 0u);
    EXPECT_LE(payload.size() - missing, completed);
    EXPECT_GE(payload.size() - missing + 4 * kMiB, completed);
}

}  // namespace
}  // namespace corvane
