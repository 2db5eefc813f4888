// The ranged fetcher against a real server on 127.0.0.1: which answers it takes, which it
// refuses with which fault and reason (the update shows these texts), and how it cuts ranges
// into pieces over several connections.

#include "core/http/range_fetcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/payload.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;

// Besides the payload's length this is the total in a good Content-Range and the end that no asked
// range may pass.
constexpr std::size_t kSize = 1000;
// The quotes belong to the tag itself, so they show up in the ETag line and in the expected fault
// texts.
const std::string kEtag = "\"v1\"";
const std::string kModified = "Mon, 01 Jan 2024 00:00:00 GMT";

// The range a request asked for as [from, to); nullopt without a readable Range line.
std::optional<ByteRange> AskedRange(const RecordedRequest& request) {
    const std::optional<std::string> range = request.Header("Range");
    unsigned long long first = 0, last = 0;
    // Both ends must be given: an open range such as "bytes=0-" fills one number and counts as
    // unreadable.
    if (!range || std::sscanf(range->c_str(), "bytes=%llu-%llu", &first, &last) != 2) {
        return std::nullopt;
    }
    // HTTP names the last byte itself, a ByteRange the one after it, so "bytes=100-299" becomes
    // {100, 300}.
    return ByteRange{first, last + 1};
}

class RangeFetcherTest : public testing::Test {
  protected:
    RangeFetcherTest() {
        server_.SetHandler([this](const RecordedRequest& r) { return Answer(r); });
    }

    // A 206 for the asked range as a well-behaved server sends it, then changed by the path.
    ScriptedReply Answer(const RecordedRequest& request) const {
        const std::optional<ByteRange> asked = AskedRange(request);
        // This check runs before any path is looked at, so even /missing answers 416 unless the
        // request carries a readable range ending at or before byte 1000.
        if (!asked || asked->second > kSize) {
            return {.status = 416};
        }
        const auto [from, to] = *asked;
        auto contentRange = [&](std::uint64_t first, std::uint64_t last, std::string total) {
            return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                   "/" + total;
        };
        ScriptedReply reply{.status = 206,
                            .headerLines = {"ETag: " + kEtag, "Last-Modified: " + kModified,
                                            contentRange(from, to - 1, std::to_string(kSize))},
                            .body = payload_.substr(from, to - from)};
        const std::string& path = request.path;
        if (path == "/whole") {
            // Replacing the whole reply drops the 206, the Content-Range and the Last-Modified
            // line; the probe test therefore expects an empty date for this path.
            reply = {.headerLines = {"ETag: " + kEtag}, .body = payload_};
        } else if (path == "/missing") {
            reply = {.status = 404, .body = "gone"};
        } else if (path == "/no-range") {
            reply.headerLines.pop_back();
        } else if (path == "/shifted") {
            // For {100, 300} the head says 101-300. The length still fits and only the position is
            // wrong, so a check of the length would miss it.
            reply.headerLines.back() = contentRange(from + 1, to, std::to_string(kSize));
        } else if (path == "/bigger") {
            // The total differs from the expected 1000 while tag and date still match, which is
            // why the fault text for this path shows "v1" on both sides.
            reply.headerLines.back() = contentRange(from, to - 1, "2000");
        } else if (path == "/unknown-total") {
            reply.headerLines.back() = contentRange(from, to - 1, "*");
        } else if (path == "/other-etag") {
            reply.headerLines[0] = "ETag: \"v2\"";
        } else if (path == "/no-etag") {
            reply.headerLines.erase(reply.headerLines.begin());
        } else if (path == "/other-date") {
            reply.headerLines[1] = "Last-Modified: Tue, 02 Jan 2024 00:00:00 GMT";
        } else if (path == "/long") {
            // The Content-Range stays correct and the body runs one byte over, 201 bytes for a
            // range of 200.
            reply.body += "x";
        } else if (path == "/short") {
            reply.body.pop_back();
        } else if (path == "/share") {
            reply = {.status = 302, .headerLines = {"Location: /file"}};
        } else if (path == "/loop") {
            reply = {.status = 302, .headerLines = {"Location: /loop"}};
        } else if (path == "/padded") {
            // Eight lines of a little over 10000 bytes make more than 80000, above the 65536 that
            // one case sets as its limit and within the default that the other case uses.
            for (int k = 0; k < 8; ++k) {
                reply.headerLines.push_back("X-Pad-" + std::to_string(k) + ": " +
                                            std::string(10000, 'p'));
            }
        } else if (path == "/silent") {
            reply.silent = true;
        }
        return reply;
    }

    RangeFetchOptions Expecting() const {
        RangeFetchOptions options;
        // This identity equals what Answer sends for /file, so a Changed fault can come only from
        // what a path altered.
        options.expected = {kSize, kEtag, kModified};
        options.stallLimit = 20s;
        options.connectLimit = 20s;
        return options;
    }

    // The extra lines, agent and referer are distinctive values that the piece test looks for in
    // each recorded request.
    RangeSource Source(const std::string& path) const {
        return {.url = server_.Url(path),
                .headerLines = {"X-Token: 7", "Cookie: sid=abc"},
                .userAgent = "fetcher-test/1",
                .referer = "https://drive.example/s/1"};
    }

    // The handler reads the payload through this fixture. Being declared before the server, the
    // payload is built first and destroyed last.
    const std::string payload_ = test::PatternBytes(kSize);
    RecordingServer server_;
};

// Each case fetches the same range from another path and compares the result, the fault and the
// reason. To add a case, give the path a branch in Answer and a row in the table.
TEST_F(RangeFetcherTest, AnswersAreJudgedBeforeTheirBytesAreKept) {
    struct Case {
        const char* path;
        RangeFault fault;
        std::string error;  // the whole reason, or its beginning when it ends with "…"
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // null leaves the options as Expecting() made them.
        void (*adjust)(RangeFetchOptions&) = nullptr;
    };
    const Case cases[] = {
        {"/file", RangeFault::None, ""},
        {"/share", RangeFault::None, ""},  // redirects are followed
        {"/whole", RangeFault::NoRanges, "the server answered a range with the whole package"},
        {"/missing", RangeFault::Network, "the server answered a range with status 404"},
        {"/no-range", RangeFault::Network, "the server answered a range with status 206"},
        {"/unknown-total", RangeFault::Network, "the server answered a range with status 206"},
        {"/unknown-total", RangeFault::None, "",
         [](RangeFetchOptions& o) {
             // The star in place of a total gives no size to compare, so the expected size is
             // cleared along with allowing it. The expected tag and date stay set and match. The
             // row above shows the same answer refused without the option.
             o.unknownTotalAllowed = true;
             o.expected.size = 0;
         }},
        {"/shifted", RangeFault::Network, "the server sent another range than the one asked for"},
        {"/bigger", RangeFault::Changed,
         "the package changed on the server while it was being read (ETag \"v1\" became "
         "\"v1\")"},
        {"/other-etag", RangeFault::Changed,
         "the package changed on the server while it was being read (ETag \"v1\" became "
         "\"v2\")"},
        {"/no-etag", RangeFault::Changed,
         "the package changed on the server while it was being read (ETag \"v1\" became )"},
        {"/other-date", RangeFault::Changed,
         "the package changed on the server while it was being read (ETag \"v1\" became "
         "\"v1\")"},
        // Without an expected identity any version goes.
        {"/other-etag", RangeFault::None, "", [](RangeFetchOptions& o) { o.expected = {}; }},
        {"/long", RangeFault::Network, "the server sent more than the range asked for"},
        {"/short", RangeFault::Network, "the server ended a range early"},
        {"/padded", RangeFault::Network, "the server sent too long a header",
         [](RangeFetchOptions& o) { o.maxHeaderBytes = 64 << 10; }},
        {"/padded", RangeFault::None, ""},
        {"/silent", RangeFault::Network, "the range request failed: …",
         [](RangeFetchOptions& o) { o.stallLimit = 1s; }},
    };
    // The range touches neither end of the payload, so bytes taken from a wrong offset would not
    // match by chance of position. On the wire it is bytes=100-299.
    const ByteRange range{100, 300};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Options are built anew for each case, so one case's adjustment cannot reach the next.
        RangeFetchOptions options = Expecting();
        if (c.adjust != nullptr) {
            c.adjust(options);
        }
        std::string out;
        // No case expects Cancelled, so a fetch that forgot to set the fault would fail here, on
        // success as well.
        RangeFault fault = RangeFault::Cancelled;
        std::string error;
        const bool fetched = FetchRangeToMemory(Source(c.path), range, options, out, fault, error);
        EXPECT_EQ(fetched, c.fault == RangeFault::None);
        EXPECT_EQ(fault, c.fault);
        if (c.error.ends_with("…")) {
            // The ellipsis takes several bytes in UTF-8, so its length is measured instead of
            // being counted as one.
            const std::string start = c.error.substr(0, c.error.size() - std::string("…").size());
            EXPECT_TRUE(error.starts_with(start)) << error;
        } else if (!fetched) {
            EXPECT_EQ(error, c.error);
        }
        if (fetched) {
            EXPECT_EQ(out, payload_.substr(100, 200));
        }
        // An answer refused by its head gives none of its bytes.
        const bool refusedByHead = c.fault == RangeFault::NoRanges ||
                                   c.fault == RangeFault::Changed ||
                                   c.error.starts_with("the server answered") ||
                                   c.error.starts_with("the server sent another");
        // The /long, /short, /padded and /silent failures are not in this group, so nothing is
        // asserted about what they leave in the output.
        if (refusedByHead) {
            EXPECT_EQ(out, "");
        }
    }
}

TEST_F(RangeFetcherTest, ARedirectLoopIsCutAtTheBound) {
    RangeFetchOptions options = Expecting();
    options.maxRedirects = 3;
    std::string out, error;
    RangeFault fault = RangeFault::None;
    EXPECT_FALSE(FetchRangeToMemory(Source("/loop"), {0, 10}, options, out, fault, error));
    EXPECT_EQ(fault, RangeFault::Network);
    EXPECT_TRUE(error.starts_with("the range request failed: ")) << error;
    // The first request and three redirects.
    EXPECT_EQ(server_.Requests().size(), 4u);
}

// The three ranges overlap and come unsorted. They merge into [0, 300) and [500, 1000), are cut
// every 128 bytes from each start, and must land in the file at their own offsets.
TEST_F(RangeFetcherTest, RangesAreMergedCutIntoPiecesAndWrittenInPlace) {
    test::TempDir dir;
    const std::string copy = dir.File("copy.part");
    const int fd = open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The file gets its full length up front. Bytes that are never fetched then read as zeros,
    // which the check of the gap from 300 to 500 relies on.
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    RangeFetchOptions options = Expecting();
    options.connections = 3;
    options.pieceBytes = 128;
    std::uint64_t reported = 0;
    // Each call overwrites the last value, so the final report has to be the running total. That
    // is 300 + 500 = 800, with the doubly asked bytes 50 to 99 counted once.
    options.progress = [&reported](std::uint64_t bytes) { reported = bytes; };
    RangeFault fault = RangeFault::Cancelled;
    std::string error;
    const bool fetched = FetchRangesToFile(Source("/file"), {{500, 1000}, {50, 300}, {0, 100}}, fd,
                                           options, fault, error);
    // Closing comes before the assertion, because a failed ASSERT returns at once and would leave
    // the descriptor open.
    close(fd);
    ASSERT_TRUE(fetched) << error;
    EXPECT_EQ(fault, RangeFault::None);
    EXPECT_EQ(reported, 800u);
    const std::string written = test::ReadFile(copy);
    // A shorter file must stop the test here, since substr(500) throws when the text has fewer
    // than 500 bytes.
    ASSERT_EQ(written.size(), kSize);
    EXPECT_EQ(written.substr(0, 300), payload_.substr(0, 300));
    EXPECT_EQ(written.substr(300, 200), std::string(200, '\0'));
    EXPECT_EQ(written.substr(500), payload_.substr(500));

    std::vector<ByteRange> asked;
    for (const RecordedRequest& request : server_.Requests()) {
        // A request without a readable range is recorded as an empty one, which is not among the
        // expected pieces and so fails the comparison.
        asked.push_back(AskedRange(request).value_or(ByteRange{}));
        EXPECT_EQ(request.Header("X-Token"), "7");
        EXPECT_EQ(request.Header("Cookie"), "sid=abc");
        EXPECT_EQ(request.Header("User-Agent"), "fetcher-test/1");
        EXPECT_EQ(request.Header("Referer"), "https://drive.example/s/1");
    }
    // Three connections may deliver their requests in any order, so only the set of pieces is
    // compared.
    std::sort(asked.begin(), asked.end());
    // The last piece of each merged range is what remains: 300 - 256 = 44 bytes and 1000 - 884 =
    // 116 bytes.
    const std::vector<ByteRange> pieces = {{0, 128},   {128, 256}, {256, 300}, {500, 628},
                                           {628, 756}, {756, 884}, {884, 1000}};
    EXPECT_EQ(asked, pieces);
}

TEST_F(RangeFetcherTest, TheProbeTellsTheIdentityOrWhyThereIsNone) {
    struct Case {
        const char* path;
        RangeFault fault;
        // The identity is compared for failed probes too: a server without ranges still tells its
        // size and tag, and an unknown total leaves the size at 0 but keeps tag and date.
        ResourceIdentity identity;
        std::string error;
    };
    const Case cases[] = {
        {"/file", RangeFault::None, {kSize, kEtag, kModified}, ""},
        {"/share", RangeFault::None, {kSize, kEtag, kModified}, ""},
        {"/whole", RangeFault::NoRanges, {kSize, kEtag, ""}, "the server does not honour ranges"},
        {"/missing", RangeFault::Network, {}, "the server answered a range with status 404"},
        {"/unknown-total",
         RangeFault::Network,
         {0, kEtag, kModified},
         "the server answered a range with status 206"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const RangeProbe probe = ProbeRangeSource(Source(c.path), 20s);
        EXPECT_EQ(probe.fault, c.fault);
        EXPECT_EQ(probe.error, c.error);
        EXPECT_EQ(probe.identity.size, c.identity.size);
        EXPECT_EQ(probe.identity.etag, c.identity.etag);
        EXPECT_EQ(probe.identity.lastModified, c.identity.lastModified);
    }
}

TEST_F(RangeFetcherTest, ACancelStopsAFetchThatWaitsForTheServer) {
    // Declared before the future, the flag and the options outlive it. The destructor of a future
    // from std::async waits for the task, so the task never uses them after their end, even when
    // an assertion returns early.
    std::atomic<bool> cancel{false};
    RangeFetchOptions options = Expecting();
    options.cancel = &cancel;
    // The async policy forces a thread of its own; a deferred task would not start until get(),
    // and no request would ever arrive.
    auto fetch = std::async(std::launch::async, [&] {
        std::string out, error;
        RangeFault fault = RangeFault::None;
        FetchRangeToMemory(Source("/silent"), {0, 10}, options, out, fault, error);
        return std::make_pair(fault, error);
    });
    // The flag is set only once the server holds the request, so the cancel meets a fetch that is
    // already waiting and not one yet to start.
    ASSERT_TRUE(server_.WaitForRequests(1, 10s));
    cancel = true;
    ASSERT_EQ(fetch.wait_for(20s), std::future_status::ready);
    const auto [fault, error] = fetch.get();
    // The fault tells a cancel from a stall: running into the stall limit would give Network
    // instead.
    EXPECT_EQ(fault, RangeFault::Cancelled);
    EXPECT_EQ(error, "stopped");
}

}  // namespace
}  // namespace corvane
