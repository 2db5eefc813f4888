#include "core/engine/engine_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/platform/process.h"
#include "core/script/json_document.h"
#include "core/text/encoding.h"
#include "tests/support/curl_environment.h"
#include "tests/support/free_port.h"
#include "tests/support/recording_server.h"
#include "tests/support/stranger.h"

namespace corvane {
namespace {

const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;

// An engine at `port` of this process: the test's server stands in for it.
EngineEndpoint EndpointAt(int port) {
    EngineEndpoint engine;
    engine.rpcPort = std::to_string(port);
    engine.rpcSecret = "s3cret";
    engine.pid = getpid();
    return engine;
}

std::string Reply(const std::string& result) {
    return R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}";
}

TEST(EngineClient, RequestBodiesCarryTheTokenAndTheirParameters) {
    RecordingServer server;
    server.SetHandler([](const RecordedRequest&) {
        return ScriptedReply{.body = Reply(R"({"version":"1.36.0"})")};
    });
    EngineEndpoint engine = EndpointAt(server.Port());
    EXPECT_TRUE(ProbeVersion(engine));
    ShutdownEngine(engine);
    Text gid = "abc";
    RemoveTask(engine, gid);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].body,
              R"({"jsonrpc":"2.0","method":"aria2.getVersion","id":1,"params":["token:s3cret"]})");
    EXPECT_EQ(requests[1].body,
              R"({"jsonrpc":"2.0","method":"aria2.shutdown","id":1,"params":["token:s3cret"]})");
    EXPECT_NE(requests[2].body.find("aria2.tellStatus"), std::string::npos);
    EXPECT_EQ(requests[3].body, R"({"jsonrpc":"2.0","method":"aria2.forceRemove","id":1,)"
                                R"("params":["token:s3cret","abc"]})");
    EXPECT_EQ(requests[4].body, R"({"jsonrpc":"2.0","method":"aria2.removeDownloadResult",)"
                                R"("id":1,"params":["token:s3cret","abc"]})");
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/jsonrpc");
        EXPECT_EQ(request.target.rfind("/jsonrpc?tm=", 0), 0u);
        EXPECT_EQ(request.target.size(), std::string("/jsonrpc?tm=").size() + 13);
    }
}

TEST(EngineClient, AddUriOptionsWithDefaultsAndEscapes) {
    ResolvedLink link;
    link.url = "http://127.0.0.1/客户端.7z"_gbk;
    link.directory = "/home/u/游戏\\x/"_gbk;  // a backslash is a character of a Linux name
    link.header = "Cookie: a=\"1\"\r\nX-Other: 2";
    link.referer = "誠"_gbk;  // D5 5C: its second byte reads as a backslash
    JsonDocument body(JsonEdition::Second);
    ASSERT_TRUE(body.Parse(AddUriBody("s", link)));
    EXPECT_EQ(body.GetText("method"), "aria2.addUri");
    EXPECT_EQ(body.GetText("params[0]"), "token:s");
    EXPECT_EQ(body.GetText("params[1][0]"), link.url);
    EXPECT_FALSE(body.Exists("params[2].out"));
    EXPECT_EQ(body.GetText("params[2].dir"), link.directory);
    EXPECT_EQ(body.GetText("params[2].header"), link.header);
    EXPECT_EQ(body.GetText("params[2].referer"), "誠"_gbk);
    EXPECT_EQ(body.GetText("params[2]['user-agent']"), "");
    EXPECT_EQ(body.GetText("params[2].split"), "32");
    EXPECT_EQ(body.GetText("params[2].continue"), "true");
    EXPECT_EQ(body.GetText("params[2]['stream-piece-selector']"), "inorder");
    EXPECT_EQ(body.GetText("params[2]['file-allocation']"), "prealloc");
    // How often a failing server is tried is the engine's configuration, not each download's.
    EXPECT_FALSE(body.Exists("params[2]['max-tries']"));

    link.fileName = "客户端.7z"_gbk;
    link.split = "8";
    link.resume = "false";
    ASSERT_TRUE(body.Parse(AddUriBody("s", link)));
    EXPECT_EQ(body.GetText("params[2].out"), link.fileName);
    EXPECT_EQ(body.GetText("params[2].split"), "8");
    EXPECT_EQ(body.GetText("params[2].continue"), "false");
}

// The checksum option is sent only with a checksum: a link without one makes the same body as
// before the option existed.
TEST(EngineClient, AddUriChecksumOnlyWhenGiven) {
    ResolvedLink link;
    link.url = "http://127.0.0.1/客户端.7z"_gbk;
    link.fileName = "客户端.7z"_gbk;
    link.directory = "/home/u/"_gbk;
    const Text plain = AddUriBody("s", link);
    EXPECT_EQ(plain.find("checksum"), Text::npos);

    link.checksum = "sha-256=" + std::string(64, 'b');
    const Text checked = AddUriBody("s", link);
    JsonDocument body(JsonEdition::Second);
    ASSERT_TRUE(body.Parse(checked));
    EXPECT_EQ(body.GetText("params[2].checksum"), link.checksum);
    EXPECT_EQ(body.GetText("params[2]['file-allocation']"), "prealloc");
    // The one option more, and nothing else changed.
    const Text line = "\r\n\t\t\t\"checksum\": \"" + link.checksum + "\",";
    const std::size_t at = checked.find(line);
    ASSERT_NE(at, Text::npos);
    EXPECT_EQ(Text(checked).erase(at, line.size()), plain);
}

// A magnet link: the torrent's first file is saved under the package's name and nothing else
// of the torrent is kept; the task ends once the package is complete. The piece hashes check
// the bytes, so no checksum goes with it.
TEST(EngineClient, AddUriForAMagnetLink) {
    ResolvedLink link;
    link.url = "magnet:?xt=urn:btih:" + std::string(40, 'c') + "&tr=http%3A%2F%2F127.0.0.1%3A9";
    link.fileName = "客户端.7z"_gbk;
    link.directory = "/home/u/下载/"_gbk;
    link.checksum = "sha-256=" + std::string(64, 'b');
    JsonDocument body(JsonEdition::Second);
    ASSERT_TRUE(body.Parse(AddUriBody("s", link)));
    EXPECT_EQ(body.GetText("params[1][0]"), link.url);
    EXPECT_EQ(body.GetText("params[2]['index-out']"), "1=客户端.7z"_gbk);
    EXPECT_EQ(body.GetText("params[2]['select-file']"), "1");
    EXPECT_EQ(body.GetText("params[2]['bt-remove-unselected-file']"), "true");
    EXPECT_EQ(body.GetText("params[2]['seed-time']"), "0");
    EXPECT_EQ(body.GetText("params[2].dir"), "/home/u/下载/"_gbk);
    for (const char* absent : {"out", "checksum"}) {
        EXPECT_EQ(body.GetText(std::string("params[2].") + absent), "") << absent;
    }
    // Any other address keeps "out" and takes none of the swarm's options.
    link.url = "http://127.0.0.1:9/magnet:?x";
    ASSERT_TRUE(body.Parse(AddUriBody("s", link)));
    EXPECT_EQ(body.GetText("params[2].out"), "客户端.7z"_gbk);
    EXPECT_EQ(body.GetText("params[2]['index-out']"), "");
    EXPECT_EQ(body.GetText("params[2]['seed-time']"), "");
}

TEST(EngineClient, AddDownloadSendsUtf8AndReturnsTheGid) {
    RecordingServer server;
    server.SetHandler([](const RecordedRequest&) {
        return ScriptedReply{.body = Reply(R"("2089b05ecca3d829")")};
    });
    ResolvedLink link;
    link.url = "http://127.0.0.1/a";
    link.directory = "/tmp/下载/"_gbk;
    EXPECT_EQ(AddDownload(EndpointAt(server.Port()), link), "2089b05ecca3d829");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].body.find("/tmp/\xE4\xB8\x8B\xE8\xBD\xBD/"), std::string::npos);
}

struct SnapshotCase {
    const char* name;
    std::string result;
    std::string status;
    std::string error;
    std::string percent;
    std::string completed;
    std::string speed;
    std::string remaining;
};

TEST(EngineClient, SnapshotTexts) {
    const SnapshotCase cases[] = {
        {"half way",
         R"({"status":"active","totalLength":"1048576","completedLength":"524288",)"
         R"("downloadSpeed":"262144","uploadSpeed":"0","connections":"4"})",
         "下载"_gbk, "", "50", "512KB", "256KB", "0:0:2"},
        {"complete without size",
         R"({"status":"complete","totalLength":"0",)"
         R"("completedLength":"0","downloadSpeed":"0"})",
         "完成"_gbk, "", "0", "0Byte", "0Byte", "0:0:0"},
        {"disk full", R"({"status":"error","errorCode":"9","totalLength":"100"})", "error",
         "磁盘空间不足"_gbk, "0", "0Byte", "0Byte", "0:0:0"},
        {"odd error code", R"({"status":"error","errorCode":"33"})", "error", "", "0", "0Byte",
         "0Byte", "0:0:0"},
        {"waiting", R"({"status":"waiting"})", "开始中"_gbk, "", "0", "0Byte", "0Byte", "0:0:0"},
        {"paused", R"({"status":"paused"})", "暂停"_gbk, "", "0", "0Byte", "0Byte", "0:0:0"},
        {"removed", R"({"status":"removed"})", "无项目"_gbk, "", "0", "0Byte", "0Byte", "0:0:0"},
        {"unknown", R"({"status":"frozen"})", "frozen", "", "0", "0Byte", "0Byte", "0:0:0"},
        {"an hour left",
         R"({"status":"active","totalLength":"3909","completedLength":"0",)"
         R"("downloadSpeed":"1"})",
         "下载"_gbk, "", "0", "0Byte", "1Byte", "1:5:9"},
        {"past the total",
         R"({"status":"active","totalLength":"10","completedLength":"20",)"
         R"("downloadSpeed":"5"})",
         "下载"_gbk, "", "200", "20Byte", "5Byte", "0:0:0"},
        {"rpc error", R"(null,"error":{"code":1,"message":"Unauthorized"})", "", "", "0", "0Byte",
         "0Byte", "0:0:0"},
        // Counts no engine sends: anything but a whole number the count holds reads as 0, and
        // the largest counts keep the texts whole numbers.
        {"not whole numbers",
         R"({"status":"active","totalLength":"1","completedLength":"1e300",)"
         R"("downloadSpeed":"1e-300"})",
         "下载"_gbk, "", "0", "0Byte", "0Byte", "0:0:0"},
        {"not numbers",
         R"({"status":"active","totalLength":"nan","completedLength":"nan",)"
         R"("downloadSpeed":"inf"})",
         "下载"_gbk, "", "0", "0Byte", "0Byte", "0:0:0"},
        {"past what a count holds",
         R"({"status":"active","totalLength":"18446744073709551616","completedLength":"5",)"
         R"("downloadSpeed":"-1"})",
         "下载"_gbk, "", "0", "5Byte", "0Byte", "0:0:0"},
        {"the largest counts",
         R"({"status":"active","totalLength":"1","completedLength":"18446744073709551615",)"
         R"("downloadSpeed":"1"})",
         "下载"_gbk, "", "9223372036854774784", "MaxSize", "1Byte", "0:0:0"},
        {"a day left at one byte a second",
         R"({"status":"active","totalLength":"86400","completedLength":"0",)"
         R"("downloadSpeed":"1"})",
         "下载"_gbk, "", "0", "0Byte", "1Byte", "24:0:0"},
    };
    for (const SnapshotCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply = Reply(c.result);
        StatusSnapshot s = SnapshotFromReply(reply, reply, "g", false);
        EXPECT_EQ(s.statusText, c.status);
        EXPECT_EQ(s.state == TaskState::Error, c.status == "error");
        EXPECT_EQ(s.errorText, c.error);
        EXPECT_EQ(s.percentText, c.percent);
        EXPECT_EQ(s.completedText, c.completed);
        EXPECT_EQ(s.downloadSpeedText, c.speed);
        EXPECT_EQ(s.remainingText, c.remaining);
    }
}

TEST(EngineClient, FollowUpTaskReplacesTheCallersGid) {
    RecordingServer server;
    server.SetHandler([](const RecordedRequest& request) {
        if (request.body.find("\"first\"") != std::string::npos) {
            return ScriptedReply{.body = Reply(R"({"gid":"first","status":"complete",)"
                                               R"("followedBy":["second"]})")};
        }
        return ScriptedReply{
            .body = Reply(R"({"gid":"second","status":"active","connections":"7",)"
                          R"("numSeeders":"3","downloadSpeed":"2048","uploadSpeed":"1024",)"
                          R"("bittorrent":{"info":{"name":"游戏包"},"mode":"multi"}})")};
    });
    EngineEndpoint engine = EndpointAt(server.Port());
    Text gid = "first";
    StatusSnapshot s = QueryStatus(engine, gid);
    EXPECT_EQ(gid, "second");
    EXPECT_EQ(s.gid, "second");
    EXPECT_EQ(s.statusText, "下载"_gbk);
    EXPECT_EQ(s.connectionSummary, "连接数;7\r\n供种数;3"_gbk);
    EXPECT_EQ(s.speedSummary, "下载速度;2KB\r\n上传速度;1KB"_gbk);
    EXPECT_EQ(s.downloadSpeed, 2048u);
    EXPECT_EQ(s.connections, 7u);
    EXPECT_EQ(s.taskName, GbkToUtf16("游戏包"_gbk));
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_NE(server.Requests()[1].body.find("\"second\""), std::string::npos);
}

// The download flow reads how much of the package's start is on disk from these three keys.
TEST(EngineClient, StatusAsksForThePiecesAndKeepsThemAsReceived) {
    JsonDocument body(JsonEdition::Second);
    ASSERT_TRUE(body.Parse(TellStatusBody("s", "g")));
    std::vector<Text> keys;
    for (int i = 0; body.Exists("params[2][" + std::to_string(i) + "]"); ++i) {
        keys.push_back(body.GetText("params[2][" + std::to_string(i) + "]"));
    }
    for (const char* key : {"bitfield", "pieceLength", "numPieces", "totalLength"}) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    }

    std::string reply = Reply(R"({"status":"active","totalLength":"5242880",)"
                              R"("bitfield":"f8","pieceLength":"1048576","numPieces":"5"})");
    StatusSnapshot s = SnapshotFromReply(reply, reply, "g", false);
    EXPECT_EQ(s.bitfield, "f8");
    EXPECT_EQ(s.pieceLength, 1048576u);
    EXPECT_EQ(s.totalLength, 5242880u);
    std::string early = Reply(R"({"status":"waiting"})");
    EXPECT_EQ(SnapshotFromReply(early, early, "g", false).bitfield, "");
}

TEST(EngineClient, ContiguousBytesFromTheBitfield) {
    constexpr std::uint64_t kMiB = 1 << 20;
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        const char* bitfield;
        std::uint64_t pieceLength;
        std::uint64_t total;
        std::uint64_t expected;
    } cases[] = {
        {"all of it", "f8", kMiB, 5 * kMiB, 5 * kMiB},
        {"none yet", "00", kMiB, 5 * kMiB, 0},
        {"the first two", "c0", kMiB, 5 * kMiB, 2 * kMiB},
        {"first piece only, high bit first", "8", kMiB, 4 * kMiB, kMiB},
        {"the last piece alone is not the start", "1", kMiB, 4 * kMiB, 0},
        {"stops at the first gap", "d8", kMiB, 5 * kMiB, 2 * kMiB},
        {"across digits", "ff8", kMiB, 12 * kMiB, 9 * kMiB},
        {"short last piece", "e0", kMiB, 2 * kMiB + 100, 2 * kMiB + 100},
        {"short last piece missing", "c0", kMiB, 2 * kMiB + 100, 2 * kMiB},
        {"upper-case digits", "FE", kMiB, 8 * kMiB, 7 * kMiB},
        {"padding bits set past the end", "ff", kMiB, 3 * kMiB, 3 * kMiB},
        {"not hexadecimal", "fg", kMiB, 8 * kMiB, 0},
        {"garbage after the run", "f0 ", kMiB, 8 * kMiB, 0},
        {"sign", "-f", kMiB, 8 * kMiB, 0},
        {"empty", "", kMiB, 8 * kMiB, 0},
        {"no piece length", "ff", 0, 8 * kMiB, 0},
        {"no total", "ff", kMiB, 0, 0},
        {"a product past 64 bits", "ffff", kHuge / 4, kHuge - 1, kHuge - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContiguousBytes(c.bitfield, c.pieceLength, c.total), c.expected) << c.name;
    }
}

// The engine fetches several parts of the file at once: every run of finished pieces is on
// disk, whether or not it touches the start.
TEST(EngineClientTest, PiecesOnDiskAreEveryRunOfFinishedPieces) {
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    constexpr std::uint64_t kMiB = 1 << 20;
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* name;
        const char* bitfield;
        std::uint64_t pieceLength, total;
        Ranges expected;
    } cases[] = {
        {"two runs apart", "d8", kMiB, 8 * kMiB, {{0, 2 * kMiB}, {3 * kMiB, 5 * kMiB}}},
        {"a run not at the start", "3c", kMiB, 8 * kMiB, {{2 * kMiB, 6 * kMiB}}},
        {"a run across digits", "1e", kMiB, 8 * kMiB, {{3 * kMiB, 7 * kMiB}}},
        {"short last piece", "81", kMiB, 7 * kMiB + 5, {{0, kMiB}, {7 * kMiB, 7 * kMiB + 5}}},
        {"padding bits past the end", "ff", kMiB, 3 * kMiB, {{0, 3 * kMiB}}},
        {"none", "00", kMiB, 8 * kMiB, {}},
        {"damaged text", "f0 ", kMiB, 8 * kMiB, {}},
        {"no piece length", "ff", 0, 8 * kMiB, {}},
        {"offsets near the top",
         "5",
         kHuge / 4,
         kHuge - 1,
         {{kHuge / 4, 2 * (kHuge / 4)}, {3 * (kHuge / 4), 4 * (kHuge / 4)}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PiecesOnDisk(c.bitfield, c.pieceLength, c.total), c.expected) << c.name;
    }
}

TEST(EngineClient, TaskNameFromTheFirstFileAndThreadSummary) {
    std::string reply = Reply(R"({"status":"active","connections":"16",)"
                              R"("files":[{"path":"/dl/sub/客户端.7z"}]})");
    StatusSnapshot s = SnapshotFromReply(Utf8ToGbk(reply), reply, "g", false);
    EXPECT_EQ(s.connectionSummary, "线程数;16"_gbk);
    EXPECT_FALSE(s.torrent);
    EXPECT_FALSE(s.fetchingMetadata);
    EXPECT_EQ(s.taskName, GbkToUtf16("客户端.7z"_gbk));
    std::string bare = Reply(R"({"files":[{"path":"name-only"}]})");
    EXPECT_EQ(SnapshotFromReply(bare, bare, "g", false).taskName, GbkToUtf16("name-only"));
}

// A magnet link's task, as the engine reports it before and after the torrent arrives: the
// peer form of the connections throughout, also when the GID asked is the follow-up's own.
TEST(EngineClient, MagnetTaskFetchingItsTorrentThenDownloading) {
    const std::string metadata =
        Reply(R"({"gid":"m","status":"active","totalLength":"0","completedLength":"0",)"
              R"("connections":"0","numSeeders":"0","bittorrent":{"announceList":[]},)"
              R"("files":[{"path":"[METADATA]0123456789abcdef0123456789abcdef01234567"}]})");
    StatusSnapshot fetching = SnapshotFromReply(metadata, metadata, "m", false);
    EXPECT_TRUE(fetching.fetchingMetadata);
    EXPECT_TRUE(fetching.torrent);
    EXPECT_EQ(fetching.connections, 0u);
    EXPECT_EQ(fetching.connectionSummary, "连接数;0\r\n供种数;0"_gbk);

    const std::string files =
        Reply(R"({"gid":"f","status":"active","totalLength":"100","completedLength":"50",)"
              R"("connections":"2","numSeeders":"1","bittorrent":{"info":{"name":"演示.7z"},)"
              R"("mode":"single"},"files":[{"path":"\/dl\/客户端.7z"}]})");
    StatusSnapshot downloading = SnapshotFromReply(Utf8ToGbk(files), files, "f", false);
    EXPECT_FALSE(downloading.fetchingMetadata);
    EXPECT_TRUE(downloading.torrent);
    EXPECT_FALSE(downloading.severalFiles);
    EXPECT_FALSE(fetching.severalFiles);
    const std::string several = Reply(R"({"status":"active","bittorrent":{"mode":"multi"}})");
    EXPECT_TRUE(SnapshotFromReply(several, several, "f", false).severalFiles);
    EXPECT_EQ(downloading.connectionSummary, "连接数;2\r\n供种数;1"_gbk);
    EXPECT_EQ(downloading.taskName, MultiByteToUtf16("演示.7z", kCodePageUtf8));
}

TEST(EngineClient, NoEngineGivesEmptyValues) {
    EngineEndpoint engine = EndpointAt(test::FreePort());
    EXPECT_FALSE(ProbeVersion(engine));
    ResolvedLink link;
    link.url = "http://127.0.0.1/x";
    EXPECT_EQ(AddDownload(engine, link), "");
    Text gid = "g";
    StatusSnapshot s = QueryStatus(engine, gid);
    EXPECT_EQ(gid, "g");
    EXPECT_EQ(s.statusText, "");
    EXPECT_FALSE(s.answered);
    EXPECT_EQ(s.completedText, "0Byte");
    EXPECT_EQ(s.percentText, "0");
    EXPECT_EQ(s.remainingText, "0:0:0");
}

// The secret goes to the engine's own socket only: a listener of another process (or of no
// engine at all) receives nothing, whatever it would answer.
TEST(EngineClient, NothingGoesToAListenerThatIsNotTheEngines) {
    RecordingServer server;
    server.SetHandler(test::EngineImpostorReply);
    const pid_t other = StartProcess({"/bin/sleep", "30"});
    ASSERT_GT(other, 0);
    for (long pid : {0L, static_cast<long>(other)}) {
        EngineEndpoint engine = EndpointAt(server.Port());
        engine.pid = pid;
        EXPECT_FALSE(EngineOwnsItsPort(engine));
        EXPECT_FALSE(ProbeVersion(engine)) << pid;
        ResolvedLink link;
        link.url = "http://127.0.0.1/signed?token=private";
        EXPECT_EQ(AddDownload(engine, link), "") << pid;
        Text gid = "g";
        EXPECT_EQ(QueryStatus(engine, gid).statusText, "") << pid;
        RemoveTask(engine, gid);
        ShutdownEngine(engine);
    }
    kill(other, SIGTERM);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(server.Requests().empty());
}

TEST(EngineClient, AReplyPastTheLimitReadsAsNoAnswer) {
    // A status reply padded with spaces to one byte past 4 MiB: the answer of no engine of
    // ours, and read as none.
    const std::string status =
        Reply(R"({"status":"active","totalLength":"100","completedLength":"50"})");
    const std::string padded =
        status + std::string((std::size_t{4} << 20) + 1 - status.size(), ' ');
    RecordingServer server;
    server.SetHandler([&](const RecordedRequest&) { return ScriptedReply{.body = padded}; });
    EngineEndpoint engine = EndpointAt(server.Port());
    EXPECT_EQ(engine.maxReplyBytes, std::size_t{4} << 20);

    Text gid = "g";
    EXPECT_EQ(QueryStatus(engine, gid).statusText, "");
    EXPECT_FALSE(ProbeVersion(engine));
    // A publisher's settings may allow longer replies.
    engine.maxReplyBytes = std::size_t{5} << 20;
    const StatusSnapshot s = QueryStatus(engine, gid);
    EXPECT_EQ(s.statusText, "下载"_gbk);
    EXPECT_EQ(s.percentText, "50");
}

// One error code covers several causes; the engine's message names the HTTP status that tells
// them apart, and the snapshot keeps both.
TEST(EngineClient, AnErrorKeepsTheEnginesMessageAndItsHttpStatus) {
    JsonDocument body(JsonEdition::Second);
    ASSERT_TRUE(body.Parse(TellStatusBody("s", "g")));
    bool asked = false;
    for (int i = 0; body.Exists("params[2][" + std::to_string(i) + "]"); ++i) {
        asked = asked || body.GetText("params[2][" + std::to_string(i) + "]") == "errorMessage";
    }
    EXPECT_TRUE(asked);

    const std::string refused = Reply(
        R"({"status":"error","errorCode":"22","errorMessage":"The response status is not successful. status=403"})");
    StatusSnapshot s = SnapshotFromReply(refused, refused, "g", false);
    EXPECT_EQ(s.errorCode, 22);
    EXPECT_EQ(s.errorMessage, "The response status is not successful. status=403");
    EXPECT_EQ(s.httpStatus, 403);
    // A task that is not in error carries no message.
    const std::string active = Reply(R"({"status":"active","errorMessage":"status=500"})");
    EXPECT_EQ(SnapshotFromReply(active, active, "g", false).httpStatus, 0);

    const std::pair<const char*, int> messages[] = {
        {"The response status is not successful. status=410", 410},
        {"status=503", 503},
        {"Failed to establish connection, cause: Connection refused", 0},
        {"status=40", 0},
        {"status=4031", 403},
        {"status=999", 0},
        {"status=abc", 0},
        {"", 0},
    };
    for (const auto& [message, status] : messages) {
        EXPECT_EQ(HttpStatusOf(message), status) << message;
    }
}

TEST(EngineClient, ErrorCodeTable) {
    EXPECT_EQ(ErrorCodeText(1), "未知错误"_gbk);
    EXPECT_EQ(ErrorCodeText(3), "找不到资源"_gbk);
    EXPECT_EQ(ErrorCodeText(4), "指定数量的“资源未找到”错误"_gbk);
    EXPECT_EQ(ErrorCodeText(32), "校验和失败"_gbk);
    EXPECT_EQ(ErrorCodeText(0), "");
    EXPECT_EQ(ErrorCodeText(33), "");
    EXPECT_EQ(ErrorCodeText(-1), "");
}

}  // namespace
}  // namespace corvane
