// The real engine on loopback: launched from the archive the build packs, driven through the
// client, fed by a test server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/engine/engine_client.h"
#include "core/engine/engine_launch.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/text/encoding.h"
#include "tests/support/curl_environment.h"
#include "tests/support/free_port.h"
#include "tests/support/recording_server.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

using namespace std::chrono_literals;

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

using test::ReadFile;

class EngineTest : public testing::Test {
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
        if (engine_.pid > 0 && ProcessRunning(static_cast<pid_t>(engine_.pid))) {
            kill(static_cast<pid_t>(engine_.pid), SIGTERM);
            WaitFor([&] { return !ProcessRunning(static_cast<pid_t>(engine_.pid)); }, 5s);
        }
    }

    Text DownloadDir() const { return Utf8ToGbk(dir_.path().string()) + "/downloads/"; }

    StatusSnapshot WaitForStatus(Text& gid, const Text& status) {
        StatusSnapshot last;
        WaitFor(
            [&] {
                last = QueryStatus(engine_, gid);
                return last.statusText == status;
            },
            20s);
        return last;
    }

    test::TempDir dir_;
    Settings settings_;
    EngineEndpoint engine_;
    EngineLaunchParams params_;
};

TEST_F(EngineTest, LaunchesProbesAndKeepsTheSecretOffTheCommandLine) {
    settings_.engineReplyCap = std::size_t{6} << 20;
    ASSERT_TRUE(LaunchEngine(engine_, settings_, params_));
    EXPECT_EQ(engine_.rpcPort, params_.rpcPort);
    EXPECT_EQ(engine_.rpcSecret.size(), 32u);
    EXPECT_EQ(engine_.maxReplyBytes, std::size_t{6} << 20);
    EXPECT_TRUE(ProbeVersion(engine_));

    std::string cmdline = ReadFile("/proc/" + std::to_string(engine_.pid) + "/cmdline");
    EXPECT_NE(cmdline.find("--rpc-listen-port=" + params_.rpcPort), std::string::npos);
    EXPECT_EQ(cmdline.find(engine_.rpcSecret), std::string::npos);
    EXPECT_EQ(cmdline.find("secret"), std::string::npos);

    EngineEndpoint wrong = engine_;
    wrong.rpcSecret = "not-the-secret";
    EXPECT_FALSE(ProbeVersion(wrong));
}

TEST_F(EngineTest, FailsWhenItsPortIsTaken) {
    // Another server holds the port: the engine cannot listen, and what answers is not it.
    test::RecordingServer other;
    params_.rpcPort = std::to_string(other.Port());
    EXPECT_FALSE(LaunchEngine(engine_, settings_, params_, 3000));
    EXPECT_GE(other.Requests().size(), 1u);
}

TEST_F(EngineTest, DownloadsRemovesAndShutsDown) {
    std::string payload(700 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>((i * 131) % 251);
    }
    test::RecordingServer files;
    files.Reply("/pkg.7z", {.body = payload});
    ASSERT_TRUE(LaunchEngine(engine_, settings_, params_));

    ResolvedLink link;
    link.url = files.Url("/pkg.7z");
    link.fileName = "客户端.7z"_gbk;
    link.directory = DownloadDir();
    Text gid = AddDownload(engine_, link);
    ASSERT_FALSE(gid.empty());
    StatusSnapshot done = WaitForStatus(gid, "完成"_gbk);
    ASSERT_EQ(done.statusText, "完成"_gbk);
    EXPECT_EQ(done.totalLength, std::to_string(payload.size()));
    EXPECT_EQ(done.completedText, "700KB");
    EXPECT_EQ(done.percentText, "100");
    EXPECT_EQ(done.taskName, GbkToUtf16("客户端.7z"_gbk));
    EXPECT_EQ(ReadFile(dir_.path() / "downloads" / "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.7z"),
              payload);

    link.url = files.Url("/missing.7z");
    link.fileName = "missing.7z";
    Text missing = AddDownload(engine_, link);
    ASSERT_FALSE(missing.empty());
    StatusSnapshot failed = WaitForStatus(missing, "error");
    EXPECT_EQ(failed.statusText, "error");
    EXPECT_EQ(failed.errorText, "找不到资源"_gbk);

    RemoveTask(engine_, missing);
    EXPECT_EQ(QueryStatus(engine_, missing).statusText, "");  // the engine no longer knows it

    ShutdownEngine(engine_);
    EXPECT_TRUE(WaitFor([&] { return !ProcessRunning(static_cast<pid_t>(engine_.pid)); }, 10s));
}

TEST_F(EngineTest, EndsByItselfAfterTheProgramThatStartedIt) {
    // A small program launches the engine and exits at once; the engine must follow it.
    auto launched = test::RunProgram({CORVANE_ENGINE_LAUNCHER, GbkToUtf8(params_.exePath),
                                      params_.rpcPort, params_.listenPort, params_.dhtPort},
                                     {}, 20s);
    ASSERT_EQ(launched.exitCode, 0) << launched.err;
    const pid_t engine = static_cast<pid_t>(std::stol(launched.out));
    EXPECT_TRUE(WaitFor([&] { return !ProcessRunning(engine); }, 15s));
    if (ProcessRunning(engine)) {
        kill(engine, SIGTERM);
    }
}

}  // namespace
}  // namespace corvane
