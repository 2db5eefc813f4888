// The package through the BitTorrent swarm: the document's share address is a magnet link, the
// window's engine downloads it from a second engine that seeds it, both finding each other
// through the loopback tracker of the mock services; then the installation follows.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/engine/engine_client.h"
#include "core/engine/engine_launch.h"
#include "core/http/local_request.h"
#include "core/platform/file_digest.h"
#include "core/platform/process.h"
#include "core/script/json_document.h"
#include "core/text/base64.h"
#include "core/text/encoding.h"
#include "core/text/hex.h"
#include "tests/support/archive_maker.h"
#include "tests/support/metadata_peer.h"
#include "tests/ui/download_rig.h"
#include "tools/make_torrent/torrent.h"
#include "tools/mock_services/mock_services.h"
#include "ui/installer/install_flow.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::kNoCheckMs;
using test::Utf8;

// The torrent's own name for the package: the window saves it under the carried name instead.
constexpr const char* kTorrentName = "演示包.7z";

std::string Sha256(const fs::path& path) {
    FileDigest digest(DigestAlgorithm::Sha256);
    return digest.Compute(Utf8ToGbk(path.string())).hex;
}

// Every file under `dir`, relative to it.
std::set<std::string> FilesUnder(const fs::path& dir) {
    std::set<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        files.insert(fs::relative(it->path(), dir).string() + (it->is_directory() ? "/" : ""));
    }
    return files;
}

// One JSON-RPC call to an engine; the reply's text.
Text Call(const EngineEndpoint& engine, const std::string& method, const std::string& params) {
    const Text body = R"({"jsonrpc":"2.0","id":"t","method":")" + method +
                      R"(","params":["token:)" + engine.rpcSecret + "\"," + params + "]}";
    return Utf8ToGbk(LocalRequest(RpcUrl(engine), {.method = kMethodPost, .body = body}));
}

// The seeder's engine, unpacked and started as a start of the program does.
struct TestEngine {
    explicit TestEngine(AppState& state) : state(state) {
        test::UnpackEngine(dir);
        state.settings.netIpLookup.clear();  // no lookup page on this machine
        test::LaunchTestEngine(state, dir);
    }
    ~TestEngine() {
        // End only the engine this test started.
        const auto pid = static_cast<pid_t>(state.engine.pid);
        if (pid > 0 && ProcessRunning(pid)) {
            kill(pid, SIGTERM);
            test::WaitUntil([&] { return !ProcessRunning(pid); }, 5s);
        }
    }
    AppState& state;
    test::TempDir dir;
};

class SwarmDownloadTest : public test::DownloadRig {
  protected:
    void SetUp() override {
        DownloadRig::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(tracker.Start());
        // The magnet links name no tracker: the document's is the one the engine announces to.
        state.remote.trackers = tracker.TrackerAddress();
        UseInstallFlow(installDir.path());
    }

    void MakeFlow(int checkMs) { DownloadRig::MakeFlow(FlowOptions(checkMs)); }

    // A 7-Zip package of `size` random bytes in one file, stored, under the seeder's directory
    // with the torrent's name, and its torrent.
    torrent::Torrent MakePackage(std::size_t size) {
        const fs::path tree = seeds.path() / "tree";
        fs::create_directories(tree / "game");
        test::WriteRandomFile((tree / "game/data.bin").string(), size, 5);
        package = seeds.path() / kTorrentName;
        EXPECT_TRUE(test::Run7zz(
            {"a", "-t7z", "-bd", "-bso0", "-mx=0", package.string(), tree.string() + "/."}));
        return torrent::MakeSingleFileTorrent(package.string(), kTorrentName,
                                              tracker.TrackerAddress());
    }

    // The seeder takes the torrent, finds its package complete in `seeds` and stays in the
    // swarm whatever it uploads, as fast as the window's engine takes the bytes (the carried
    // configuration holds a player's uploads to 1 MiB/s).
    void Seed(const torrent::Torrent& made) {
        ASSERT_NE(
            Call(seeder.engine, "aria2.changeGlobalOption", R"({"max-overall-upload-limit":"0"})")
                .find("\"OK\""),
            Text::npos);
        const Text reply =
            Call(seeder.engine, "aria2.addTorrent",
                 "\"" + Base64Encode(made.bytes) + R"(",[],{"dir":")" + seeds.path().string() +
                     R"(","seed-ratio":"0.0","bt-seed-unverified":"true",)"
                     R"("rpc-save-upload-metadata":"false"})");
        ASSERT_NE(reply.find("\"result\""), Text::npos) << reply;
    }

    test::TempDir installDir;
    test::TempDir seeds;
    fs::path package;
    mock::MockServices tracker;
    AppState seeder;
    TestEngine seederEngine{seeder};
};

// The whole job: the torrent is fetched from the swarm ("正在获取资源信息" until then), the
// package arrives under the carried name with the seeder's exact bytes, the page shows the
// torrent's name with its peers, and the installation follows. Nothing else of the torrent
// stays in the download directory.
TEST_F(SwarmDownloadTest, APackageFromTheSwarmIsInstalled) {
    constexpr std::size_t kSize = 64u << 20;
    const torrent::Torrent made = MakePackage(kSize);
    ASSERT_FALSE(made.bytes.empty());
    state.remote.shareAddress = torrent::MagnetLink(made);
    // A few seconds of progress to watch.
    ASSERT_TRUE(test::LimitEngineSpeed(state.engine, "24M"));
    MakeFlow(kNoCheckMs);
    window.第三步->是否自动安装->setChecked(true);

    PressStart();
    // Alone in the swarm, the window's engine waits for the torrent.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return Utf8(window.第三步->标签EX10->text()) == "正在获取资源信息"; }, 10s));
    ASSERT_TRUE(test::WaitUntil([&] { return tracker.TrackerPeers(made.infoHashHex) == 1; }, 10s));
    EXPECT_EQ(Utf8(window.第三步->标签EX6->text()), "0Byte/0Byte 剩余：0:0:0 速度：0Byte");
    EXPECT_EQ(Utf8(window.第三步->标签P2P->text()), "连接数;0  供种数;0");
    EXPECT_FALSE(window.第三步->标签P2P->isHidden());

    Seed(made);
    const std::regex swarmLine("演示包\\.7z  连接数;[1-9][0-9]*  供种数;[1-9][0-9]*");
    const std::regex detailShape(
        "[0-9.]+(Byte|KB|MB)/64MB 剩余：[0-9]+:[0-9]+:[0-9]+ 速度：[0-9.]+(Byte|KB|MB)");
    bool peersShown = false;
    std::set<int> midway;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const std::string status = Utf8(window.第三步->标签EX10->text());
            std::smatch percent;
            if (std::regex_match(status, percent, std::regex("([0-9]+)%"))) {
                const int value = std::stoi(percent[1]);
                if (value > 0 && value < 100 &&
                    std::regex_match(Utf8(window.第三步->标签EX6->text()), detailShape)) {
                    midway.insert(value);
                }
                peersShown =
                    peersShown || std::regex_match(Utf8(window.第三步->标签P2P->text()), swarmLine);
            }
            return window.WizardPage() == 4 || !window.窗口EX2->isHidden();
        },
        180s));
    EXPECT_EQ(window.WizardPage(), 4) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
    EXPECT_TRUE(peersShown);
    EXPECT_GE(midway.size(), 2u);

    const fs::path received = downloads.path() / "客户端.7z";
    EXPECT_EQ(Sha256(received), Sha256(package));
    EXPECT_EQ(FilesUnder(downloads.path()), std::set<std::string>{"客户端.7z"});
    EXPECT_EQ(Sha256(installDir.path() / "game/data.bin"),
              Sha256(seeds.path() / "tree/game/data.bin"));
    EXPECT_TRUE(opened.empty());
}

// A torrent of several files: the first is the package, kept under the carried name; the
// others are not kept, and nothing is written outside the download directory.
TEST_F(SwarmDownloadTest, OnlyThePackageOfASeveralFileTorrentIsKept) {
    const fs::path content = seeds.path() / "bundle";
    fs::create_directories(content / "extra");
    test::WriteRandomFile((content / "game.7z").string(), 3 << 20, 8);
    test::WriteRandomFile((content / "extra/readme.txt").string(), 300000, 9);
    test::WriteRandomFile((content / "extra/more.bin").string(), 700000, 10);
    const torrent::Torrent made = torrent::MakeMultiFileTorrent(
        {{(content / "game.7z").string(), {"game.7z"}},
         {(content / "extra/readme.txt").string(), {"extra", "readme.txt"}},
         {(content / "extra/more.bin").string(), {"extra", "more.bin"}}},
        "bundle", tracker.TrackerAddress(), 1 << 18);
    ASSERT_FALSE(made.bytes.empty());
    Seed(made);
    ASSERT_TRUE(test::WaitUntil([&] { return tracker.TrackerPeers(made.infoHashHex) == 1; }, 10s));
    state.remote.shareAddress = torrent::MagnetLink(made);
    // A few seconds on the way, to look at the files meanwhile.
    ASSERT_TRUE(test::LimitEngineSpeed(state.engine, "1M"));
    MakeFlow(kNoCheckMs);
    // The package stays as it came: the hand-over is counted, nothing installed.
    window.SetInstallPackage([this] { ++installs; });

    PressStart();
    // The engine's control file is under the torrent's name: the package has a stand-in, so a
    // start meanwhile would not take the partial package for complete.
    bool standInSeen = false;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const std::string status = Utf8(window.第三步->标签EX10->text());
            if (std::regex_match(status, std::regex("[1-9][0-9]?%"))) {
                standInSeen = standInSeen || fs::exists(downloads.path() / "客户端.7z.aria2");
            }
            return installs > 0 || !window.窗口EX2->isHidden();
        },
        60s));
    EXPECT_TRUE(standInSeen);
    EXPECT_EQ(installs, 1) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
    EXPECT_EQ(Sha256(downloads.path() / "客户端.7z"), Sha256(content / "game.7z"));
    EXPECT_EQ(FilesUnder(downloads.path()), std::set<std::string>{"客户端.7z"});
}

// A magnet link the engine cannot read: its error is shown with the failure display at once,
// and the timers stop.
TEST_F(SwarmDownloadTest, AMalformedMagnetLinkShowsTheEnginesError) {
    for (const char* magnet : {"magnet:?dn=no-hash", "magnet:?xt=urn:btih:zz",
                               "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef0123456"}) {
        SCOPED_TRACE(magnet);
        state.remote.shareAddress = magnet;
        window.窗口EX2->hide();
        MakeFlow(kNoCheckMs);
        PressStart();
        ASSERT_TRUE(test::WaitUntil([&] { return !window.窗口EX2->isHidden(); }, 10s));
        EXPECT_EQ(Utf8(window.窗口EX2->编辑框EX2->toPlainText()),
                  "错误ID后8位：23456789\n提示：磁力链不正确");
        EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), "下载失败请重试或官网下载");
        EXPECT_FALSE(window.时钟1->IsRunning());
        EXPECT_FALSE(window.时钟2->IsRunning());
        EXPECT_TRUE(FilesUnder(downloads.path()).empty());
    }
}

// A magnet link whose torrent the engine refuses (a name that climbs out of the download
// directory, or an absolute one): the engine fetches the metadata from the one peer that has it
// and makes no task of it. The magnet failure shows at once; nothing is written outside, no
// package is there, nothing is installed.
TEST_F(SwarmDownloadTest, AMagnetWhoseTorrentTheEngineRefusesIsAFailure) {
    const fs::path source = seeds.path() / "piece.bin";
    test::WriteRandomFile(source.string(), 100000, 3);
    const fs::path outside = fs::temp_directory_path() / ("escaped-" + std::to_string(getpid()));
    for (const std::string& name : {std::string("../escaped"), outside.string()}) {
        SCOPED_TRACE(name);
        const torrent::Torrent made = torrent::MakeMultiFileTorrent(
            {{source.string(), {"a.bin"}}, {source.string(), {"b.bin"}}}, name,
            tracker.TrackerAddress());
        test::MetadataPeer peer(test::InfoDictionaryOf(made.bytes), HexToBytes(made.infoHashHex));
        ASSERT_TRUE(peer.Announce(tracker.TrackerAddress()));
        state.remote.shareAddress = torrent::MagnetLink(made);
        window.窗口EX2->hide();
        MakeFlow(kNoCheckMs);
        PressStart();
        ASSERT_TRUE(test::WaitUntil([&] { return peer.MetadataSent() > 0; }, 30s));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(test::WaitUntil([&] { return !window.窗口EX2->isHidden(); }, 10s));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
        EXPECT_EQ(Utf8(window.窗口EX2->编辑框EX2->toPlainText()),
                  "错误ID后8位：23456789\n提示：磁力链不正确");
        EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), "下载失败请重试或官网下载");
        EXPECT_NE(window.WizardPage(), 4);
        EXPECT_FALSE(fs::exists(downloads.path() / "客户端.7z"));
        EXPECT_TRUE(fs::is_empty(installDir.path()));
        EXPECT_FALSE(fs::exists(downloads.path().parent_path() / "escaped"));
        EXPECT_FALSE(fs::exists(outside));
    }
}

// Nobody seeds the torrent: at the check the swarm shows the stalled display, as a drive
// that sends nothing does, and the web page is not opened.
TEST_F(SwarmDownloadTest, NoPeersAtAllIsAStalledDownload) {
    const torrent::Torrent made = MakePackage(1 << 20);
    state.remote.shareAddress = torrent::MagnetLink(made);
    MakeFlow(1500);
    PressStart();
    ASSERT_TRUE(test::WaitUntil([&] { return !window.窗口EX2->isHidden(); }, 15s));
    EXPECT_EQ(Utf8(window.第三步->标签EX10->text()), "请重新运行下载器下载");
    EXPECT_EQ(Utf8(window.窗口EX2->编辑框EX2->toPlainText()),
              "错误ID后8位：23456789\n提示：文件续传失败，请重新运行下载器重新下载");
    EXPECT_FALSE(window.时钟1->IsRunning());
    EXPECT_FALSE(window.时钟2->IsRunning());
    EXPECT_TRUE(opened.empty());
    // The window's engine did ask the swarm, at the document's tracker.
    const auto requests = tracker.Requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& request) {
        return request.path == "/announce" && request.query.find("info_hash=") != std::string::npos;
    }));
}

// A torrent whose names climb out of the download directory, or name an absolute path: the
// engine refuses it (its error for a damaged torrent) or keeps every file under the directory
// it was given; nothing is written outside it.
TEST_F(SwarmDownloadTest, TheEngineKeepsATorrentsFilesInTheDownloadDirectory) {
    const fs::path source = seeds.path() / "piece.bin";
    test::WriteRandomFile(source.string(), 100000, 3);
    const fs::path inside = downloads.path() / "in";
    fs::create_directories(inside);
    const fs::path outside = fs::temp_directory_path() / ("escaped-" + std::to_string(getpid()));
    struct Case {
        const char* label;
        std::string name;
        std::vector<std::string> path;
        bool refused;
    };
    const Case cases[] = {
        {"name climbs", "../escaped", {"a.bin"}, true},
        {"file climbs", "bundle", {"..", "..", "escaped.bin"}, true},
        {"absolute name", outside.string(), {"a.bin"}, true},
        // Taken as a folder of the torrent's own: it lands under the directory.
        {"absolute file", "bundle", {outside.string(), "escaped.bin"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const torrent::Torrent made = torrent::MakeMultiFileTorrent(
            {{source.string(), {"first.bin"}}, {source.string(), c.path}}, c.name,
            tracker.TrackerAddress());
        JsonDocument reply(JsonEdition::Second);
        reply.Parse(Call(state.engine, "aria2.addTorrent",
                         "\"" + Base64Encode(made.bytes) + R"(",[],{"dir":")" + inside.string() +
                             R"(","rpc-save-upload-metadata":"false"})"));
        Text gid = reply.GetText("result");
        if (c.refused) {
            // Refused when asked, or taken in and ended in the error at once.
            if (!gid.empty()) {
                EXPECT_TRUE(test::WaitUntil(
                    [&] { return QueryStatus(state.engine, gid).statusText == "error"; }, 10s));
                EXPECT_EQ(QueryStatus(state.engine, gid).errorText, ErrorCodeText(26));
            }
        } else {
            ASSERT_FALSE(gid.empty());
            JsonDocument files(JsonEdition::Second);
            files.Parse(Call(state.engine, "aria2.getFiles", "\"" + gid + "\""));
            for (int i = 0; i < 2; ++i) {
                const fs::path file =
                    GbkToUtf8(files.GetText("result[" + std::to_string(i) + "].path"));
                EXPECT_EQ(file.lexically_normal().string().rfind(inside.string() + "/", 0), 0u)
                    << file;
            }
            RemoveTask(state.engine, gid);
        }
        for (const fs::path& escaped :
             {downloads.path() / "escaped", downloads.path() / "escaped.bin", outside}) {
            EXPECT_FALSE(fs::exists(escaped)) << escaped;
        }
        for (const std::string& file : FilesUnder(downloads.path())) {
            EXPECT_EQ(file.rfind("in/", 0), 0u) << file;
        }
    }
}

}  // namespace
}  // namespace corvane
