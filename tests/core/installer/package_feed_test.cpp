// The package read while it downloads: reads from the file below the on-disk mark, readers
// held until the mark reaches them, the directory fetched ahead by a real ranged request.

#include "core/installer/package_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"
#include "tests/support/curl_environment.h"
#include "tests/support/payload.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;

const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

constexpr std::uint64_t kMiB = 1 << 20;
// Every read in these tests that has to wait gives up after this instead of hanging the run.
constexpr auto kWaitLimit = 10s;

// The package on disk whole (the engine preallocates it and fills it in), its bytes known to
// the test; how much of it the feed may read is the mark's business.
class PackageFeedTest : public testing::Test {
  protected:
    std::string Slice(std::uint64_t offset, std::uint64_t size) const {
        return payload_.substr(offset, size);
    }
    // The read's result and the bytes it delivered.
    static std::pair<std::int64_t, std::string> ReadFrom(PackageFeed& feed, std::uint64_t offset,
                                                         std::uint64_t size, bool header) {
        std::string buffer(size, '\0');
        const std::int64_t got = feed.Read(offset, buffer.data(), size, header);
        buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return {got, buffer};
    }

    test::TempDir dir_;
    const std::string payload_ = test::PatternBytes(12 * kMiB + 300);
    const Text path_ = Utf8ToGbk(dir_.Write("游戏包.7z", payload_));
};

TEST_F(PackageFeedTest, ReadsBelowTheMarkComeFromTheFileAndStopAtTheEnd) {
    int fetches = 0;
    RangeFetch fetch = [&](std::uint64_t offset, std::uint64_t size, Bytes& bytes) {
        ++fetches;
        bytes = Slice(offset, size);
        return true;
    };
    PackageFeed feed(path_, payload_.size(), fetch, 300ms);
    feed.Advance(6 * kMiB);
    feed.Advance(2 * kMiB);  // an older mark arriving late takes nothing back
    const std::uint64_t total = payload_.size();
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::uint64_t size;
        bool header;
        bool complete;
        std::int64_t expected;
    } cases[] = {
        {"the start", 0, 4096, false, false, 4096},
        {"up to the mark exactly", 6 * kMiB - 100, 100, false, false, 100},
        {"one byte past the mark waits and gives up", 6 * kMiB - 100, 101, false, false, -1},
        // Within 4 MiB of the mark the engine brings it soon: nothing is fetched.
        {"a nearby directory read waits too", 10 * kMiB, 100, true, false, -1},
        {"a directory read further on is fetched", 10 * kMiB + 1, 100, true, false, 100},
        {"the end, once complete", total - 10, 4096, false, true, 10},
        {"from the end on", total, 4096, false, true, 0},
        {"far past the end", total + 5 * kMiB, 1, true, true, 0},
        {"nothing asked", 100, 0, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.complete) {
            feed.Complete();
        }
        const auto [got, bytes] = ReadFrom(feed, c.offset, c.size, c.header);
        EXPECT_EQ(got, c.expected);
        if (got > 0) {
            EXPECT_EQ(bytes, Slice(c.offset, static_cast<std::uint64_t>(got)));
        }
    }
    EXPECT_EQ(fetches, 1);
    // The extraction's progress counts the entries' data read from the file, not the
    // directory fetched ahead nor a read that failed.
    EXPECT_EQ(feed.DataReadEnd(), total);
}

TEST_F(PackageFeedTest, TheExtractionsProgressIsItsFurthestDataRead) {
    PackageFeed feed(path_, payload_.size(), nullptr, 300ms);
    feed.Advance(6 * kMiB);
    EXPECT_EQ(feed.DataReadEnd(), 0u);
    EXPECT_EQ(ReadFrom(feed, 0, 4096, true).first, 4096);  // the directory's start
    EXPECT_EQ(feed.DataReadEnd(), 0u);
    EXPECT_EQ(ReadFrom(feed, 2 * kMiB, kMiB, false).first, static_cast<std::int64_t>(kMiB));
    EXPECT_EQ(ReadFrom(feed, kMiB, 100, false).first, 100);     // a read further back
    EXPECT_EQ(ReadFrom(feed, 6 * kMiB, 100, false).first, -1);  // beyond the mark: gave up
    EXPECT_EQ(feed.DataReadEnd(), 3 * kMiB);
    // What was read, wherever: two decoders reading blocks of their own add up, and each
    // reads from a thread of its own.
    EXPECT_EQ(feed.DataBytesRead(), kMiB + 100);
    EXPECT_EQ(feed.Readers(), 1u);
    std::thread([&] { ReadFrom(feed, 4 * kMiB, 10, false); }).join();
    EXPECT_EQ(feed.Readers(), 2u);
    EXPECT_EQ(feed.DataBytesRead(), kMiB + 110);
}

TEST_F(PackageFeedTest, AFileThatIsNotThereOrTooShortFails) {
    PackageFeed missing(Utf8ToGbk(dir_.File("none.7z")), payload_.size(), {}, 300ms);
    missing.Complete();
    EXPECT_EQ(ReadFrom(missing, 0, 100, false).first, -1);

    // The engine says more is finished than the file holds: not the package.
    PackageFeed shorter(Utf8ToGbk(dir_.Write("short.7z", Slice(0, kMiB))), payload_.size(), {},
                        300ms);
    shorter.Advance(2 * kMiB);
    EXPECT_EQ(ReadFrom(shorter, 0, kMiB, false).second, Slice(0, kMiB));
    EXPECT_EQ(ReadFrom(shorter, kMiB - 10, 20, false).first, -1);
}

TEST_F(PackageFeedTest, AReaderWaitsUntilTheMarkCoversItsRange) {
    PackageFeed feed(path_, payload_.size(), {}, kWaitLimit);
    feed.Advance(kMiB);
    auto reader = std::async(std::launch::async, [&] { return ReadFrom(feed, kMiB, kMiB, false); });
    EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);
    feed.Advance(2 * kMiB - 1);  // one byte short
    EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout);
    feed.Advance(2 * kMiB);
    ASSERT_EQ(reader.wait_for(kWaitLimit), std::future_status::ready);
    const auto [got, bytes] = reader.get();
    EXPECT_EQ(got, static_cast<std::int64_t>(kMiB));
    EXPECT_EQ(bytes, Slice(kMiB, kMiB));

    // Completion releases a reader of the short end as well.
    auto last = std::async(std::launch::async,
                           [&] { return ReadFrom(feed, payload_.size() - 50, kMiB, false); });
    EXPECT_EQ(last.wait_for(100ms), std::future_status::timeout);
    feed.Complete();
    ASSERT_EQ(last.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(last.get().second, Slice(payload_.size() - 50, 50));
}

// The engine fetches several parts at once: a read inside a part already on disk is served
// at once, one that runs past its part waits, and the run from the start moves the mark.
TEST_F(PackageFeedTest, ReadsInsideAnyPartOnDiskNeedNoWait) {
    PackageFeed feed(path_, payload_.size(), {}, kWaitLimit);
    feed.Advance({{0, kMiB}, {3 * kMiB, 5 * kMiB}});
    EXPECT_EQ(ReadFrom(feed, 3 * kMiB + 10, kMiB, false).second, Slice(3 * kMiB + 10, kMiB));
    auto across =
        std::async(std::launch::async, [&] { return ReadFrom(feed, 5 * kMiB - 10, 20, false); });
    EXPECT_EQ(across.wait_for(200ms), std::future_status::timeout);
    // The gap fills and the parts join; a range past the package is no part of it.
    feed.Advance({{kMiB, 3 * kMiB}, {5 * kMiB, 6 * kMiB}, {payload_.size(), payload_.size() + 9}});
    ASSERT_EQ(across.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(across.get().second, Slice(5 * kMiB - 10, 20));
    // What was on disk stays so, whatever a later status leaves out.
    feed.Advance({{0, kMiB}});
    EXPECT_EQ(ReadFrom(feed, 0, 6 * kMiB, false).second, Slice(0, 6 * kMiB));
    EXPECT_EQ(feed.DataBytesRead(), kMiB + 20 + 6 * kMiB);
}

TEST_F(PackageFeedTest, AbortReleasesEveryReaderWithAFailure) {
    PackageFeed feed(path_, payload_.size(), {}, kWaitLimit);
    feed.Advance(kMiB);
    std::vector<std::future<std::int64_t>> readers;
    for (std::uint64_t offset : {2 * kMiB, 10 * kMiB}) {
        readers.push_back(std::async(std::launch::async, [&feed, offset] {
            return ReadFrom(feed, offset, 100, false).first;
        }));
    }
    EXPECT_EQ(readers[0].wait_for(200ms), std::future_status::timeout);
    feed.Abort();
    for (auto& reader : readers) {
        ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(reader.get(), -1);
    }
    // Bytes that are on disk are no longer given either: the download they belong to is over.
    EXPECT_EQ(ReadFrom(feed, 0, 100, false).first, -1);
    feed.Advance(payload_.size());
    EXPECT_EQ(ReadFrom(feed, 0, 100, false).first, -1);
}

// A drive's server: byte ranges of the package at /pkg.7z, a share address redirecting there,
// and servers that get ranges wrong.
class RangeServerTest : public PackageFeedTest {
  protected:
    void SetUp() override {
        server_.SetHandler([this](const RecordedRequest& request) { return Answer(request); });
    }

    ScriptedReply Answer(const RecordedRequest& request) const {
        if (request.path == "/share") {
            return {.status = 302, .headerLines = {"Location: /pkg.7z"}};
        }
        const std::string range = request.Header("Range").value_or("");
        const std::size_t dash = range.find('-');
        if (request.path == "/whole" || range.rfind("bytes=", 0) != 0 ||
            dash == std::string::npos) {
            return {.body = payload_};
        }
        std::uint64_t from = std::strtoull(range.c_str() + 6, nullptr, 10);
        const std::uint64_t to = std::strtoull(range.c_str() + dash + 1, nullptr, 10);
        std::string body = Slice(from, to - from + 1);
        if (request.path == "/shifted") {
            ++from;  // the bytes asked for, announced as the next range
        } else if (request.path == "/short") {
            body.pop_back();
        } else if (request.path != "/pkg.7z" && request.path != "/slow") {
            return {.status = 404};
        }
        return {.status = 206,
                .headerLines = {"Content-Range: bytes " + std::to_string(from) + "-" +
                                std::to_string(to) + "/" + std::to_string(payload_.size())},
                .body = body,
                .delay = request.path == "/slow" ? 300ms : 0ms};
    }

    ResolvedLink LinkTo(const std::string& path) const {
        ResolvedLink link;
        link.url = server_.Url(path);
        link.header = "Cookie: sid=abc; t=1\r\nX-Drive-Token: 77";
        link.referer = "https://drive.example/s/1";
        link.userAgent = "netdisk;7.0";
        return link;
    }

    RecordingServer server_;
};

TEST_F(RangeServerTest, AFarDirectoryReadIsFetchedOnceWithTheTasksHeaders) {
    PackageFeed feed(path_, payload_.size(), FetchFromTask(LinkTo("/pkg.7z"), {}), kWaitLimit);
    feed.Advance(kMiB);
    const std::uint64_t at = 9 * kMiB + 7;  // more than 4 MiB beyond the mark
    auto [got, bytes] = ReadFrom(feed, at, 32, true);
    EXPECT_EQ(got, 32);
    EXPECT_EQ(bytes, Slice(at, 32));

    ASSERT_EQ(server_.Requests().size(), 1u);
    const RecordedRequest request = server_.Requests()[0];
    EXPECT_EQ(request.requestLine, "GET /pkg.7z HTTP/1.1");
    EXPECT_EQ(request.Header("Range"),
              "bytes=" + std::to_string(at) + "-" + std::to_string(at + kMiB - 1));
    EXPECT_EQ(request.Header("Cookie"), "sid=abc; t=1");
    EXPECT_EQ(request.HeaderCount("Cookie"), 1u);
    EXPECT_EQ(request.Header("X-Drive-Token"), "77");
    EXPECT_EQ(request.Header("Referer"), "https://drive.example/s/1");
    EXPECT_EQ(request.Header("User-Agent"), "netdisk;7.0");
    EXPECT_EQ(request.Header("Accept-Encoding"), "identity");
    EXPECT_EQ(request.HeaderCount("Accept-Language"), 0u);  // no default lines of ours

    // Later reads inside the fetched bytes, directory or not, are answered from them.
    std::tie(got, bytes) = ReadFrom(feed, at + 1000, 5000, true);
    EXPECT_EQ(bytes, Slice(at + 1000, 5000));
    std::tie(got, bytes) = ReadFrom(feed, at + kMiB - 10, 10, false);
    EXPECT_EQ(bytes, Slice(at + kMiB - 10, 10));
    EXPECT_EQ(server_.Requests().size(), 1u);

    // A directory read near the end fetches only what there is.
    const std::uint64_t tail = payload_.size() - 200;
    std::tie(got, bytes) = ReadFrom(feed, tail, 4096, true);
    EXPECT_EQ(got, 200);
    EXPECT_EQ(bytes, Slice(tail, 200));
    ASSERT_EQ(server_.Requests().size(), 2u);
    EXPECT_EQ(server_.Requests()[1].Header("Range"),
              "bytes=" + std::to_string(tail) + "-" + std::to_string(payload_.size() - 1));
}

// Two directory reads of the same far bytes at once: the second waits for the first one's
// request instead of sending its own.
TEST_F(RangeServerTest, ConcurrentReadsOfTheSameBytesFetchOnce) {
    PackageFeed feed(path_, payload_.size(), FetchFromTask(LinkTo("/slow"), {}), kWaitLimit);
    const std::uint64_t at = 10 * kMiB;
    auto first = std::async(std::launch::async, [&] { return ReadFrom(feed, at, 100, true); });
    ASSERT_TRUE(server_.WaitForRequests(1, 5s));
    auto second =
        std::async(std::launch::async, [&] { return ReadFrom(feed, at + 50, 100, true); });
    ASSERT_EQ(first.wait_for(kWaitLimit), std::future_status::ready);
    ASSERT_EQ(second.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(first.get().second, Slice(at, 100));
    EXPECT_EQ(second.get().second, Slice(at + 50, 100));
    EXPECT_EQ(server_.Requests().size(), 1u);
}

// The task's own header lines stand in for the engine's lines of the same name, in any letter
// case, as the engine sends them.
TEST_F(RangeServerTest, TheTasksOwnLinesWinOverItsOptions) {
    ResolvedLink link = LinkTo("/pkg.7z");
    link.header =
        "user-agent: drive-app/2\r\nreferer: https://drive.example/\r\n"
        "Accept-Encoding: identity";
    link.referer = "*";
    PackageFeed feed(path_, payload_.size(), FetchFromTask(link, {}), kWaitLimit);
    EXPECT_EQ(ReadFrom(feed, 6 * kMiB, 10, true).second, Slice(6 * kMiB, 10));
    link.header.clear();
    PackageFeed plain(path_, payload_.size(), FetchFromTask(link, {}), kWaitLimit);
    EXPECT_EQ(ReadFrom(plain, 6 * kMiB, 10, true).second, Slice(6 * kMiB, 10));

    const std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const char* name : {"User-Agent", "Referer", "Accept-Encoding"}) {
        EXPECT_EQ(requests[0].HeaderCount(name), 1u) << name;
    }
    EXPECT_EQ(requests[0].Header("User-Agent"), "drive-app/2");
    EXPECT_EQ(requests[0].Header("Referer"), "https://drive.example/");
    EXPECT_EQ(requests[1].Header("User-Agent"), "netdisk;7.0");
    EXPECT_EQ(requests[1].Header("Referer"), server_.Url("/pkg.7z"));
}

TEST_F(RangeServerTest, OnlyTheExactRangeIsTaken) {
    const std::uint64_t at = 8 * kMiB;
    struct Case {
        const char* path;
        std::int64_t expected;
    } cases[] = {
        {"/share", 64},    // redirected as the engine follows it
        {"/whole", -1},    // the Range line ignored: 200 and the whole package
        {"/shifted", -1},  // 206 announcing another range
        {"/short", -1},    // 206 one byte short
        {"/missing", -1},  // 404
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PackageFeed feed(path_, payload_.size(), FetchFromTask(LinkTo(c.path), {}), 300ms);
        const auto [got, bytes] = ReadFrom(feed, at, 64, true);
        EXPECT_EQ(got, c.expected);
        if (got > 0) {
            EXPECT_EQ(bytes, Slice(at, 64));
        }
    }
    const std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 6u);  // the share address and its target
    EXPECT_EQ(requests[1].path, "/pkg.7z");
    EXPECT_EQ(requests[1].Header("Range"), requests[0].Header("Range"));
    EXPECT_EQ(requests[1].Header("Cookie"), "sid=abc; t=1");
}

// The fetched bytes stay in memory, so a feed asks for at most 64 MiB in all; past that a
// directory read fails rather than holding more.
TEST_F(PackageFeedTest, FetchesStopAtTheCap) {
    const std::uint64_t total = 300 * kMiB;
    std::atomic<int> fetches{0};
    RangeFetch fetch = [&](std::uint64_t offset, std::uint64_t size, Bytes& bytes) {
        ++fetches;
        bytes.assign(size, static_cast<char>('a' + offset / kMiB % 26));
        return true;
    };
    PackageFeed feed(path_, total, fetch, 300ms);
    EXPECT_EQ(ReadFrom(feed, 100 * kMiB, 30 * kMiB, true).first, std::int64_t(30 * kMiB));
    EXPECT_EQ(ReadFrom(feed, 150 * kMiB, 100, true).first, 100);       // 1 MiB fetched
    EXPECT_EQ(ReadFrom(feed, 190 * kMiB, 34 * kMiB, true).first, -1);  // 65 MiB in all
    EXPECT_EQ(fetches.load(), 2);
    EXPECT_EQ(ReadFrom(feed, 160 * kMiB, 33 * kMiB, true).first, std::int64_t(33 * kMiB));
    EXPECT_EQ(ReadFrom(feed, 195 * kMiB, 1, true).first, -1);  // the cap reached exactly
    EXPECT_EQ(fetches.load(), 3);
    // What was fetched is still served.
    const auto [got, bytes] = ReadFrom(feed, 150 * kMiB + 10, 10, false);
    EXPECT_EQ(bytes, std::string(10, static_cast<char>('a' + 150 % 26)));
}

}  // namespace
}  // namespace corvane
