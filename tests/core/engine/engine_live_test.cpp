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
#include <memory>
#include <sstream>
#include <thread>

#include "core/engine/engine_client.h"
#include "core/engine/engine_launch.h"
#include "core/platform/loopback_ports.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/text/encoding.h"
#include "tests/support/curl_environment.h"
#include "tests/support/free_port.h"
#include "tests/support/recording_server.h"
#include "tests/support/run_program.h"
#include "tests/support/stranger.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

// Initializing this constant registers the environment before main runs the tests; GoogleTest
// takes ownership of the object, so nothing here deletes it.
const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

using namespace std::chrono_literals;

// Polls about every 20 ms until the predicate holds or the limit has passed. The last call after
// the loop gives a condition that came true during the final sleep its chance, and makes a limit
// of zero still check once. The predicate can therefore run after the deadline, and a slow one
// stretches the wait.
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

// Gives each test a freshly unpacked engine in its own directory, with ports of its own. SetUp
// only prepares the parameters; a test calls LaunchEngine itself, so it can change settings_ or
// params_ first. The result lands in engine_, which the client calls and TearDown read.
class EngineTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so no test runs against a half-prepared
        // directory.
        ASSERT_TRUE(ExtractZip(CORVANE_ENGINE_ARCHIVE, Utf8ToGbk(dir_.path().string())));
        settings_.netIpLookup.clear();  // no lookup page on this machine
        params_.exePath = Utf8ToGbk(dir_.File("aria2c"));
        // Replaces the defaults 7022, 7055 and 7033, which another engine on this machine may be
        // using.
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

    // Returns the last snapshot even when 20 seconds pass without the wanted status. Callers must
    // compare statusText themselves, and a failed comparison then shows the state the task was
    // stuck in.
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
    // 6 << 20 is 6291456 bytes; the endpoint must carry this limit over from the settings.
    settings_.engineReplyCap = std::size_t{6} << 20;
    ASSERT_TRUE(LaunchEngine(engine_, settings_, params_));
    EXPECT_EQ(engine_.rpcPort, params_.rpcPort);
    EXPECT_EQ(engine_.rpcSecret.size(), 32u);
    EXPECT_EQ(engine_.maxReplyBytes, std::size_t{6} << 20);
    EXPECT_TRUE(ProbeVersion(engine_));

    // The kernel separates the arguments in this file with NUL bytes, which find on a std::string
    // passes over. Finding the port first proves that the file was really read; an empty string
    // would pass both of the absence checks.
    std::string cmdline = ReadFile("/proc/" + std::to_string(engine_.pid) + "/cmdline");
    EXPECT_NE(cmdline.find("--rpc-listen-port=" + params_.rpcPort), std::string::npos);
    EXPECT_EQ(cmdline.find(engine_.rpcSecret), std::string::npos);
    EXPECT_EQ(cmdline.find("secret"), std::string::npos);

    // Differs from the working endpoint in the secret alone, so the failed probe shows that the
    // engine checks it.
    EngineEndpoint wrong = engine_;
    wrong.rpcSecret = "not-the-secret";
    EXPECT_FALSE(ProbeVersion(wrong));
}

// Another program on one of the engine's preferred ports, answering like the engine or not at
// all: the engine runs on other ports, the job completes, and the stranger hears nothing.
struct StrangerCase {
    const char* name;
    // Pointers to members let one test body serve the RPC, BitTorrent and DHT ports: the first is
    // written before the launch, the second read after it.
    Text EngineLaunchParams::*preferred;  // the port the stranger takes first
    Text EngineEndpoint::*used;           // the port the engine was given in the end
    enum class Kind { Impostor, Silent, Ipv6Only, Datagrams } kind;
};

void PrintTo(const StrangerCase& c, std::ostream* out) {
    *out << c.name;
}

class StrangerTest : public EngineTest, public testing::WithParamInterface<StrangerCase> {};

TEST_P(StrangerTest, TheEngineRunsElsewhereAndTheStrangerHearsNothing) {
    const StrangerCase& c = GetParam();
    // Exactly one of the two gets set. Both live until the end of the test, so the stranger keeps
    // its port during the launch and the download.
    std::unique_ptr<test::RecordingServer> server;
    std::unique_ptr<test::SocketStranger> socket;
    int port = 0;
    switch (c.kind) {
        case StrangerCase::Kind::Impostor:
        case StrangerCase::Kind::Silent:
            // Asks for port 0 and reads the real number back from Port(). The second argument is
            // true only for the impostor, the stranger that answers.
            server = test::TcpStranger(0, c.kind == StrangerCase::Kind::Impostor);
            ASSERT_NE(server, nullptr);
            port = server->Port();
            break;
        case StrangerCase::Kind::Ipv6Only:
        case StrangerCase::Kind::Datagrams:
            socket = std::make_unique<test::SocketStranger>(
                c.kind == StrangerCase::Kind::Datagrams ? test::SocketStranger::Kind::Udp
                                                        : test::SocketStranger::Kind::Ipv6OnlyTcp);
            // A machine without IPv6, for example, cannot take part in that case; skipping leaves
            // the body before any engine is started.
            if (!socket->Ok()) {
                GTEST_SKIP() << "no such socket on this machine";
            }
            port = socket->Port();
            break;
    }
    params_.*c.preferred = std::to_string(port);

    ASSERT_TRUE(LaunchEngine(engine_, settings_, params_));
    EXPECT_NE(engine_.*c.used, std::to_string(port));
    EXPECT_TRUE(EngineOwnsItsPort(engine_));
    if (c.kind == StrangerCase::Kind::Ipv6Only) {
        // The engine first started on that port was given up and has ended.
        EXPECT_TRUE(PortFree(port, PortProtocol::Tcp));
    }

    std::string payload(300 * 1024, 'p');
    test::RecordingServer files;
    files.Reply("/pkg.7z", {.body = payload});
    ResolvedLink link;
    link.url = files.Url("/pkg.7z");
    link.fileName = "pkg.7z";
    link.directory = DownloadDir();
    // A whole download is run before the stranger is examined, so that traffic sent by a working
    // engine would count too, not just the start.
    Text gid = AddDownload(engine_, link);
    ASSERT_FALSE(gid.empty());
    EXPECT_EQ(WaitForStatus(gid, "完成"_gbk).statusText, "完成"_gbk);
    EXPECT_EQ(ReadFile(dir_.path() / "downloads" / "pkg.7z"), payload);

    if (server != nullptr) {
        // Connections are counted apart from requests, because a bare connect that sends nothing
        // must also not happen.
        EXPECT_EQ(server->Connections(), 0);
        EXPECT_TRUE(server->Requests().empty());
    }
    if (socket != nullptr) {
        EXPECT_EQ(socket->Received(), 0u);
    }
}

// The lambda at the end turns each case's name into part of the test name, so names must be unique
// and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Ports, StrangerTest,
    testing::Values(StrangerCase{"RpcImpostor", &EngineLaunchParams::rpcPort,
                                 &EngineEndpoint::rpcPort, StrangerCase::Kind::Impostor},
                    StrangerCase{"RpcSilent", &EngineLaunchParams::rpcPort,
                                 &EngineEndpoint::rpcPort, StrangerCase::Kind::Silent},
                    // Invisible to the check before the start: only the socket tables show it.
                    StrangerCase{"RpcIpv6Only", &EngineLaunchParams::rpcPort,
                                 &EngineEndpoint::rpcPort, StrangerCase::Kind::Ipv6Only},
                    StrangerCase{"BitTorrent", &EngineLaunchParams::listenPort,
                                 &EngineEndpoint::listenPort, StrangerCase::Kind::Silent},
                    StrangerCase{"Dht", &EngineLaunchParams::dhtPort, &EngineEndpoint::dhtPort,
                                 StrangerCase::Kind::Datagrams}),
    [](const testing::TestParamInfo<StrangerCase>& param) { return param.param.name; });

TEST_F(EngineTest, DownloadsRemovesAndShutsDown) {
    std::string payload(700 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The pattern repeats after 251 bytes (0, 131, 11, 142 and so on). As 251 is odd and
        // prime, blocks of a power of two in size start at different points in it, and a swapped
        // or shifted block shows up in the comparison.
        payload[i] = static_cast<char>((i * 131) % 251);
    }
    test::RecordingServer files;
    files.Reply("/pkg.7z", {.body = payload});
    ASSERT_TRUE(LaunchEngine(engine_, settings_, params_));

    ResolvedLink link;
    link.url = files.Url("/pkg.7z");
    // One name in three encodings: given as GBK, reported in taskName as UTF-16, and found on disk
    // under its UTF-8 bytes.
    link.fileName = "客户端.7z"_gbk;
    link.directory = DownloadDir();
    Text gid = AddDownload(engine_, link);
    ASSERT_FALSE(gid.empty());
    StatusSnapshot done = WaitForStatus(gid, "完成"_gbk);
    ASSERT_EQ(done.statusText, "完成"_gbk);
    EXPECT_EQ(done.totalLength, payload.size());
    // 700 * 1024 is 716800 bytes, and 716800 / 1024 gives the 700 shown.
    EXPECT_EQ(done.completedText, "700KB");
    EXPECT_EQ(done.percentText, "100");
    EXPECT_EQ(done.taskName, GbkToUtf16("客户端.7z"_gbk));
    EXPECT_EQ(ReadFile(dir_.path() / "downloads" / "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.7z"),
              payload);

    // The server was given no reply for this path. The download is still accepted and gets an id;
    // the failure appears only later, in the status.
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
    // The process may outlive the shutdown call, hence the wait. TearDown then finds nothing left
    // to stop.
    EXPECT_TRUE(WaitFor([&] { return !ProcessRunning(static_cast<pid_t>(engine_.pid)); }, 10s));
}

// Without a HOLD_DIR argument the launcher returns right after printing the process id. It expects
// its path argument in UTF-8 and converts it back to GBK itself.
TEST_F(EngineTest, EndsByItselfAfterTheProgramThatStartedIt) {
    // A small program launches the engine and exits at once; the engine must follow it.
    auto launched = test::RunProgram({CORVANE_ENGINE_LAUNCHER, GbkToUtf8(params_.exePath),
                                      params_.rpcPort, params_.listenPort, params_.dhtPort},
                                     {}, 20s);
    // Must stop the test on failure: without a printed id, std::stol below would throw.
    ASSERT_EQ(launched.exitCode, 0) << launched.err;
    const pid_t engine = static_cast<pid_t>(std::stol(launched.out));
    EXPECT_TRUE(WaitFor([&] { return !ProcessRunning(engine); }, 15s));
    // engine_ was never filled in this test, so TearDown does not know this process, and an engine
    // that failed to follow its launcher has to be ended here.
    if (ProcessRunning(engine)) {
        kill(engine, SIGTERM);
    }
}

}  // namespace
}  // namespace corvane
