// What comes from outside is bounded: a body (counted after decompression) or header blocks
// past the request routine's limit stop the exchange, which then fails as the routine fails.
// And replies in hand stand in for a server without any connection.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http/local_request.h"
#include "core/http/web_request.h"
#include "tests/support/curl_environment.h"
#include "tests/support/gzip_bomb.h"
#include "tests/support/recording_server.h"

namespace corvane {
namespace {

using test::GzipOfZeros;
using test::RecordingServer;
using test::ScriptedReply;

const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A reply whose body is `size` bytes once decoded: zeros sent compressed, or letters plain.
struct BodyCase {
    const char* name;
    std::size_t size;
    bool gzip;
    std::size_t limit;
    bool kept;
};

ScriptedReply ReplyOf(const BodyCase& c) {
    ScriptedReply reply{.headerLines = {"Set-Cookie: late=1"}};
    if (c.gzip) {
        reply.headerLines.push_back("Content-Encoding: gzip");
        reply.body = GzipOfZeros(c.size);
    } else {
        reply.body = std::string(c.size, 'x');
    }
    return reply;
}

std::string Decoded(const BodyCase& c) {
    return std::string(c.size, c.gzip ? '\0' : 'x');
}

const BodyCase kCases[] = {
    {"plain at the limit", 64 * 1024, false, 64 * 1024, true},
    {"plain one byte past", 64 * 1024 + 1, false, 64 * 1024, false},
    {"compressed at the limit", 3 * kMiB, true, 3 * kMiB, true},
    {"compressed one byte past", 3 * kMiB + 1, true, 3 * kMiB, false},
};

TEST(BodyLimit, WebRequestKeepsBodiesUpToItsLimitAndFailsPastIt) {
    EXPECT_EQ(kWebRequestMaxBodyBytes, 8 * kMiB);
    for (const BodyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        server.Reply("/doc", ReplyOf(c));

        const WebResponse response =
            WebRequest(server.Url("/doc"), {.cookies = "given=1", .maxBodyBytes = c.limit});

        if (c.kept) {
            EXPECT_TRUE(response.body == Decoded(c));
            EXPECT_EQ(response.cookies, "given=1; late=1");
            EXPECT_NE(response.responseHeaders.find("Set-Cookie: late=1"), std::string::npos);
        } else {
            // Failed: no body, no headers, the cookies as given.
            EXPECT_EQ(response.body.size(), 0u);
            EXPECT_EQ(response.responseHeaders, "");
            EXPECT_EQ(response.cookies, "given=1");
        }
    }
}

TEST(BodyLimit, AGzipBombStopsAtTheDefaultLimits) {
    RecordingServer server;
    // A gigabyte once inflated, a megabyte on the wire.
    server.Reply("/bomb",
                 {.headerLines = {"Content-Encoding: gzip"}, .body = GzipOfZeros(1024 * kMiB)});
    server.Reply("/eight",
                 {.headerLines = {"Content-Encoding: gzip"}, .body = GzipOfZeros(8 * kMiB)});

    server.Reply("/four", {.body = std::string(4 * kMiB + 1, 'x')});

    EXPECT_EQ(WebRequest(server.Url("/bomb")).body.size(), 0u);
    EXPECT_EQ(WebRequest(server.Url("/eight")).body.size(), 8 * kMiB);
    // The engine's routine takes at most 4 MiB.
    EXPECT_EQ(LocalRequest(server.Url("/four")).size(), 0u);
}

TEST(BodyLimit, LocalRequestFailsPastItsLimitLeavingTheOutTextsAlone) {
    EXPECT_EQ(kLocalRequestMaxBodyBytes, 4 * kMiB);
    for (const BodyCase& c : kCases) {
        if (c.gzip) {
            continue;  // the routine offers no compression
        }
        SCOPED_TRACE(c.name);
        RecordingServer server;
        server.Reply("/jsonrpc", ReplyOf(c));
        Text responseHeaders = "untouched";
        Text cookiesOut = "untouched";

        const Bytes body =
            LocalRequest(server.Url("/jsonrpc"), {.method = kMethodPost,
                                                  .cookiesOut = &cookiesOut,
                                                  .responseHeaders = &responseHeaders,
                                                  .maxBodyBytes = c.limit});

        EXPECT_TRUE(body == (c.kept ? Decoded(c) : ""));
        EXPECT_EQ(cookiesOut, c.kept ? "late=1" : "untouched");
        EXPECT_EQ(responseHeaders.starts_with("HTTP/1.1 200"), c.kept);
    }
}

TEST(BodyLimit, EndlessHeaderLinesCountAgainstTheLimitToo) {
    RecordingServer server;
    std::vector<std::string> lines;
    for (int k = 0; k < 2000; ++k) {
        lines.push_back("X-Filler-" + std::to_string(k) + ": " + std::string(100, 'h'));
    }
    server.Reply("/flood", {.headerLines = lines, .body = "small"});

    EXPECT_EQ(WebRequest(server.Url("/flood"), {.maxBodyBytes = 64 * 1024}).body, "");
    EXPECT_EQ(LocalRequest(server.Url("/flood"), {.maxBodyBytes = 64 * 1024}), "");
    EXPECT_EQ(WebRequest(server.Url("/flood")).body, "small");
}

// Replies in hand, in order, recording the addresses asked for.
class HeldReplies : public ReplyProvider {
  public:
    explicit HeldReplies(std::vector<ProvidedReply> replies) : replies_(std::move(replies)) {}
    std::optional<ProvidedReply> Answer(const Text& url) override {
        asked.push_back(url);
        if (asked.size() > replies_.size()) {
            return std::nullopt;
        }
        return replies_[asked.size() - 1];
    }
    std::vector<Text> asked;

  private:
    std::vector<ProvidedReply> replies_;
};

TEST(ReplyProvider, AnswersInsteadOfTheServerWithEverythingAReplyBrings) {
    RecordingServer server;
    server.Reply("/page", {.body = "from the server"});
    HeldReplies replies(
        {{"HTTP/1.1 302 Found\r\nLocation: /next\r\nSet-Cookie: b=2; path=/\r\n\r\n", "held body"},
         {"HTTP/1.1 200 OK\r\nSet-Cookie: c=3\r\n\r\n", std::string(65, 'y')}});

    const WebResponse first =
        WebRequest(server.Url("/page"), {.cookies = "a=1", .replies = &replies});
    EXPECT_EQ(first.body, "held body");
    EXPECT_EQ(first.cookies, "a=1; b=2");
    EXPECT_EQ(first.responseHeaders,
              "HTTP/1.1 302 Found\r\nLocation: /next\r\nSet-Cookie: b=2; path=/\r\n\r\n");

    // The limits hold for held replies as for a server's.
    Text cookiesOut;
    EXPECT_EQ(LocalRequest(server.Url("/page"),
                           {.cookiesOut = &cookiesOut, .maxBodyBytes = 64, .replies = &replies}),
              "");
    EXPECT_EQ(cookiesOut, "");
    // Past the replies, an exchange fails as with a server that cannot be reached.
    EXPECT_EQ(WebRequest(server.Url("/page"), {.replies = &replies}).body, "");

    const std::vector<Text> expected = {server.Url("/page"), server.Url("/page"),
                                        server.Url("/page")};
    EXPECT_EQ(replies.asked, expected);
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace corvane
