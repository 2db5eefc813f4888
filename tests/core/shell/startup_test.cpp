#include "core/shell/startup.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/config/carried_block.h"
#include "core/engine/engine_client.h"
#include "core/platform/loopback_ports.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/zip_archive.h"
#include "core/text/encoding.h"
#include "tests/support/free_port.h"
#include "tests/support/gzip_bomb.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"
#include "tools/mock_services/mock_services.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ReadFile;

// Records what the startup asks of the windows, in order (texts in UTF-8).
class RecordingWindow : public StartupWindow {
  public:
    std::vector<std::string> calls;
    Bytes picture;

    void SetTitle(const Text& title) override { calls.push_back("title " + GbkToUtf8(title)); }
    void UseDefaultPicture() override { calls.push_back("default picture"); }
    void SetPicture(const Bytes& image) override {
        calls.push_back("picture");
        picture = image;
    }
    void HideMusicCheckBox() override { calls.push_back("hide music"); }
    void SetNoticeText(const Text& text) override { calls.push_back("notice " + GbkToUtf8(text)); }
    void ShowNoticePanel() override { calls.push_back("show notice"); }
    void CloseSplash() override { calls.push_back("close splash"); }
    void ShowFatalMessage(const Text& text, const Text& caption) override {
        calls.push_back("message " + GbkToUtf8(text) + " / " + GbkToUtf8(caption));
    }
    void OpenAddress(const Text& address) override {
        calls.push_back("open " + GbkToUtf8(address));
    }
    void EndProcess() override { calls.push_back("end"); }
};

class StartupTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(services_.Start());
        state_.settings.docsTencent = services_.Origin();
        state_.settings.docsShimo = services_.Origin();
        state_.settings.netIpLookup.clear();
        state_.workDir = Utf8ToGbk(WorkDir().string());
        engineArchive_ = ReadFile(CORVANE_ENGINE_ARCHIVE);
        ASSERT_FALSE(engineArchive_.empty());
        resources_.engineArchive64 = engineArchive_;
        resources_.engineArchive32 = engineArchive_;
        resources_.rpcPort = std::to_string(test::FreePort());
        resources_.listenPort = std::to_string(test::FreePort());
        resources_.dhtPort = std::to_string(test::FreePort());
        UseBlock("腾讯文档id");
    }

    void TearDown() override { StopEngine(); }

    void StopEngine() {
        const auto pid = static_cast<pid_t>(state_.engine.pid);
        if (pid > 0 && ProcessRunning(pid)) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 250 && ProcessRunning(pid); ++i) {
                std::this_thread::sleep_for(20ms);
            }
        }
    }

    void UseBlock(const std::string& documentKind) {
        std::string error;
        block_ = *MakeCarriedBlock(
            "下载器标题<Brightmoor下载器>下载器标题\n"
            "下载器文件名<客户端.7z>下载器文件名\n"
            "下载地址<doc-42>下载地址\n"
            "网页地址<https://publisher.example/>网页地址\n"
            "文档名称<" +
                documentKind + ">文档名称\n",
            BuildDocumentIdKey(), &error);
        resources_.carriedBlock = block_;
    }

    fs::path WorkDir() const { return home_.path() / "datatemp"; }

    test::TempDir home_;
    mock::MockServices services_;
    AppState state_;
    std::string engineArchive_;
    std::string block_;
    StartupResources resources_;
    RecordingWindow window_;
};

TEST_F(StartupTest, FullStartWithTheTencentDocument) {
    services_.SetDocument("doc-42",
                          "网盘名称：【直连】\n分享地址：【http://127.0.0.1/pkg.7z】\n"
                          "img：【默认】\nBgm：【】\n公告内容：【欢迎。再见。】\n"
                          "公告自动展开：【是】\n主程序名称：【game&amp;run】");
    ASSERT_TRUE(RunStartup(state_, window_, resources_));

    const std::vector<std::string> expected = {
        "title Brightmoor下载器",  "default picture", "hide music", "show notice",
        "notice 欢迎\r\n再见\r\n", "close splash"};
    EXPECT_EQ(window_.calls, expected);
    EXPECT_EQ(state_.documentKind, "腾讯文档id"_gbk);
    EXPECT_EQ(state_.documentId, "doc-42");
    EXPECT_EQ(state_.packageFileName, "客户端.7z"_gbk);
    EXPECT_EQ(state_.webPageAddress, "https://publisher.example/");
    EXPECT_EQ(state_.remote.driveName, "直连"_gbk);
    EXPECT_EQ(state_.remote.mainProgramName, "game&run");
    EXPECT_TRUE(ProbeVersion(state_.engine));
    EXPECT_TRUE(fs::exists(WorkDir() / "Aria2.zip"));
    EXPECT_TRUE(fs::exists(WorkDir() / "aria2c"));

    auto requests = services_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/dop-api/opendoc");
    EXPECT_EQ(requests[0].query, "normal=1&id=doc-42");
}

TEST_F(StartupTest, AnyOtherKindReadsTheShimoDocument) {
    UseBlock("石墨");
    services_.SetDocument("doc-42", "网盘名称：【一二三】");
    ASSERT_TRUE(RunStartup(state_, window_, resources_));
    EXPECT_EQ(state_.remote.driveName, "一二三"_gbk);
    ASSERT_EQ(services_.Requests().size(), 1u);
    EXPECT_EQ(services_.Requests()[0].path, "/docs/doc-42");
}

TEST_F(StartupTest, SecondStartKeepsTheArchiveButExtractsItAgain) {
    ASSERT_TRUE(RunStartup(state_, window_, resources_));
    StopEngine();
    const std::string firstArchive = ReadFile(WorkDir() / "Aria2.zip");
    fs::remove(WorkDir() / "aria2.conf");

    // The program now carries something else: the archive on disk is not rewritten.
    std::string other = "not the archive of the first start";
    resources_.engineArchive64 = other;
    resources_.engineArchive32 = other;
    RecordingWindow second;
    ASSERT_TRUE(RunStartup(state_, second, resources_));
    EXPECT_EQ(ReadFile(WorkDir() / "Aria2.zip"), firstArchive);
    EXPECT_TRUE(fs::exists(WorkDir() / "aria2.conf"));
}

TEST_F(StartupTest, AnEngineThatDoesNotAnswerEndsTheProgram) {
    std::string broken = home_.File("broken.zip");
    ASSERT_TRUE(
        test::MakeZip(broken, {{"aria2c", "#!/bin/sh\nexit 1\n", 0755}, {"aria2.conf", "", 0644}}));
    engineArchive_ = ReadFile(broken);
    resources_.engineArchive64 = engineArchive_;
    resources_.engineArchive32 = engineArchive_;
    resources_.engineProbeWindowMs = 2000;
    services_.SetDocument("doc-42", "网盘名称：【直连】");

    EXPECT_FALSE(RunStartup(state_, window_, resources_));
    const std::vector<std::string> expected = {"title Brightmoor下载器",
                                               "message 下载引擎加载失败请重试 / 提示",
                                               "open https://publisher.example/", "end"};
    EXPECT_EQ(window_.calls, expected);
    EXPECT_FALSE(fs::exists(WorkDir()));
    // The document was asked for beside the engine's start; nothing it says is shown.
}

// A document that arrives but cannot be read (past its limit, or a small reply that unpacks
// into far more) ends the start at once with the document's failure; nothing of it is shown.
TEST_F(StartupTest, ADocumentThatCannotBeReadEndsTheStart) {
    test::RecordingServer documents;
    documents.Reply("/dop-api/opendoc",
                    {.body = "网盘名称：【直连】" + std::string(4096, ' '), .gzip = false});
    test::RecordingServer bomb;
    bomb.Reply("/dop-api/opendoc",
               {.headerLines = {"Content-Encoding: gzip"}, .body = test::GzipOfZeros(64 << 20)});
    for (test::RecordingServer* server : {&documents, &bomb}) {
        RecordingWindow window;
        state_.settings.docsTencent = server->Origin();
        state_.settings.documentCap = 1024;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(RunStartup(state_, window, resources_));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        const std::vector<std::string> expected = {
            "title Brightmoor下载器", "message 获取云端数据失败，请尝试重新运行 / 提示", "end"};
        EXPECT_EQ(window.calls, expected);
        EXPECT_TRUE(state_.remote.driveName.empty());
        StopEngine();
    }
}

// The document's fetch and the engine's start wait for each other here: the engine runs only
// once the document has been asked for, and the document's server answers only once the engine
// listens. A start that did either before the other would never finish.
TEST_F(StartupTest, TheDocumentAndTheEngineStartSideBySide) {
    const fs::path real = home_.path() / "real-engine";
    fs::create_directories(real);
    ASSERT_TRUE(ExtractZip(CORVANE_ENGINE_ARCHIVE, real.string()));
    const fs::path asked = home_.path() / "document-asked";
    const std::string wrapper = "#!/bin/sh\ni=0\nwhile [ ! -e '" + asked.string() +
                                "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                "exec '" +
                                (real / "aria2c").string() + "' \"$@\"\n";
    std::vector<test::ZipEntry> entries = {{"aria2c", wrapper, 0755}};
    for (const char* name : {"aria2.conf", "aria2.session", "dht.dat", "dht6.dat"}) {
        entries.push_back({name, ReadFile(real / name), 0644});
    }
    const std::string waiting = home_.File("waiting.zip");
    ASSERT_TRUE(test::MakeZip(waiting, entries));
    engineArchive_ = ReadFile(waiting);
    resources_.engineArchive64 = engineArchive_;
    resources_.engineArchive32 = engineArchive_;

    const int port = std::stoi(resources_.rpcPort);
    std::atomic<bool> listenedWhileHeld = false;
    test::RecordingServer documents;
    documents.SetHandler([&](const test::RecordedRequest&) {
        std::ofstream(asked).put('1');
        const auto listening = [port] {
            return LoopbackListenerOwner(0, port) != ListenerOwner::Nobody;
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!listening() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        listenedWhileHeld = listening();
        return test::ScriptedReply{
            .body =
                R"({"retcode":0,"clientVars":{"initialText":"网盘名称：【直连】\n公告内容：【到】"}})"};
    });
    state_.settings.docsTencent = documents.Origin();

    ASSERT_TRUE(RunStartup(state_, window_, resources_));
    EXPECT_TRUE(listenedWhileHeld);
    EXPECT_EQ(documents.Requests().size(), 1u);
    EXPECT_EQ(state_.remote.driveName, "直连"_gbk);
    EXPECT_TRUE(ProbeVersion(state_.engine));
    const std::vector<std::string> expected = {"title Brightmoor下载器", "default picture",
                                               "hide music", "notice 到", "close splash"};
    EXPECT_EQ(window_.calls, expected);
}

// The work begun before the windows are built: the startup takes its engine and its document
// and begins nothing of its own.
TEST_F(StartupTest, WorkBegunEarlyIsTakenAsItIs) {
    services_.SetDocument("doc-42", "网盘名称：【直连】\n公告内容：【早】");
    StartupWork work(state_, resources_);
    EngineEndpoint early;
    ASSERT_TRUE(work.WaitForEngine(early));
    ASSERT_TRUE(RunStartup(state_, window_, resources_, &work));
    EXPECT_EQ(state_.engine.pid, early.pid);
    EXPECT_EQ(state_.engine.rpcSecret, early.rpcSecret);
    EXPECT_TRUE(ProbeVersion(state_.engine));
    EXPECT_EQ(state_.engineLaunch.rpcPort, resources_.rpcPort);
    EXPECT_EQ(state_.remote.driveName, "直连"_gbk);
    EXPECT_EQ(services_.Requests().size(), 1u);
    const std::vector<std::string> expected = {"title Brightmoor下载器", "default picture",
                                               "hide music", "notice 早", "close splash"};
    EXPECT_EQ(window_.calls, expected);
}

TEST_F(StartupTest, PictureAndMusicAreFetchedFromTheDocumentsAddresses) {
    services_.SetFile("bg.png", "PNG bytes");
    services_.SetFile("song.mp3", "MP3 bytes");
    services_.SetDocument("doc-42", "img：【" + services_.Origin() + "/files/bg.png】\nBgm：【" +
                                        services_.Origin() + "/files/song.mp3】\n");
    ASSERT_TRUE(RunStartup(state_, window_, resources_));
    const std::vector<std::string> expected = {"title Brightmoor下载器", "picture", "notice ",
                                               "close splash"};
    EXPECT_EQ(window_.calls, expected);
    EXPECT_EQ(window_.picture, "PNG bytes");
    EXPECT_EQ(ReadFile(WorkDir() / "Bgm.mp3"), "MP3 bytes");
}

}  // namespace
}  // namespace corvane
