/*
 * Pins down what WebRequest puts on the wire and what it hands back, against a scripted server on
 * the loopback address. A test scripts replies by path, makes the call, then compares the recorded
 * request with the expected lines and the response's body, cookies and header text with what was
 * scripted. The header text passed by pointer works both ways: it supplies the caller's lines and
 * returns with the added defaults. Failures are reported through empty fields, so tests of refused
 * or lost connections look for those.
 */
#include "core/http/web_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/http/local_request.h"
#include "tests/support/curl_environment.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;

// The initializer runs before main, which registers the environment in time for the test run;
// GoogleTest owns the object and deletes it.
const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

const std::string kAgentLine =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:88.0) Gecko/20100101 "
    "Firefox/88.0";
const std::string kFormLine = "Content-Type: application/x-www-form-urlencoded";

std::string HostLine(const RecordingServer& server) {
    // The port is part of the line because it is not the default one for HTTP.
    return "Host: 127.0.0.1:" + std::to_string(server.Port());
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST(WebRequest, GetSendsTheDefaultLinesAndNoBody) {
    RecordingServer server;
    server.Reply("/page", {.headerLines = {"Content-Type: text/html"}, .body = "<p>页面</p>"});
    const std::string url = server.Url("/page?q=1");
    Text headers;

    const WebResponse response = WebRequest(url, {.headers = &headers});

    ASSERT_EQ(server.Requests().size(), 1u);
    const RecordedRequest request = server.Requests()[0];
    EXPECT_EQ(request.requestLine, "GET /page?q=1 HTTP/1.1");
    // The order is compared as well. Host and Accept-Encoding come first and are missing from the
    // returned header text, which holds just the lines added to it.
    const std::vector<std::string> expected = {
        HostLine(server),  "Accept-Encoding: gzip",  "Accept: */*",
        "Referer: " + url, "Accept-Language: zh-cn", kAgentLine};
    EXPECT_EQ(request.headerLines, expected);
    EXPECT_EQ(request.body, "");
    // Each default is appended with a line break before it, even to an empty text, hence the
    // leading break. It does not become an empty line in the request.
    EXPECT_EQ(headers,
              "\r\nAccept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\n" + kAgentLine);
    EXPECT_EQ(response.body, "<p>页面</p>");
    EXPECT_EQ(response.cookies, "");
    // The length counts UTF-8 bytes: 3 for the opening tag, 2 times 3 for the characters and 4 for
    // the closing tag make 13.
    EXPECT_EQ(response.responseHeaders,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n");
}

TEST(WebRequest, PostKeepsTheCallersAgentInAnyLetterCase) {
    RecordingServer server;
    server.Reply("/api", {.body = "{}"});
    const std::string url = server.Url("/api");
    for (const std::string agentLine :
         {"User-Agent: client/2", "user-agent: client/2", "USER-AGENT: client/2"}) {
        SCOPED_TRACE(agentLine);
        // A fresh copy is needed each round, since the call appends its defaults to the text it is
        // given.
        Text headers = agentLine;
        const WebResponse response =
            WebRequest(url, {.method = kMethodPost, .body = "a=1&b=2", .headers = &headers});

        EXPECT_EQ(headers, agentLine + "\r\nAccept: */*\r\nReferer: " + url +
                               "\r\nAccept-Language: zh-cn\r\n" + kFormLine);
        // One server serves all three rounds, so the newest request is the one to look at.
        const RecordedRequest request = server.Requests().back();
        EXPECT_EQ(request.requestLine, "POST /api HTTP/1.1");
        const std::vector<std::string> expected = {
            HostLine(server),  "Accept-Encoding: gzip",  agentLine, "Accept: */*",
            "Referer: " + url, "Accept-Language: zh-cn", kFormLine, "Content-Length: 7"};
        EXPECT_EQ(request.headerLines, expected);
        EXPECT_EQ(request.body, "a=1&b=2");
        EXPECT_EQ(response.body, "{}");
    }
}

// A caller's line suppresses the default of the same name whatever its letter case, so Referer and
// Content-Type each go out once. The blank line survives in the returned text but must not be
// sent, where it would end the header block early.
TEST(WebRequest, CallerLinesReplaceDefaultsAndBlankLinesAreNotSent) {
    RecordingServer server;
    server.Reply("/api", {});
    const std::string url = server.Url("/api");
    Text headers = "referer: https://share.example/s/1\r\n\r\ncontent-type: application/json";
    WebRequest(url, {.method = kMethodPost, .body = "{\"k\":1}", .headers = &headers});

    EXPECT_EQ(headers,
              "referer: https://share.example/s/1\r\n\r\ncontent-type: "
              "application/json\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n" +
                  kAgentLine);
    const RecordedRequest request = server.Requests().at(0);
    EXPECT_EQ(request.HeaderCount("Referer"), 1u);
    EXPECT_EQ(request.Header("Referer"), "https://share.example/s/1");
    EXPECT_EQ(request.HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    for (const std::string& line : request.headerLines) {
        EXPECT_NE(line, "");
    }
}

// With the defaults off, the caller's text comes back unchanged and the agent, referer and
// language lines are absent from the request.
TEST(WebRequest, WithoutDefaultsOnlyTheCallersLinesAreAdded) {
    RecordingServer server;
    server.Reply("/file", {.body = "data"});
    Text headers = "Range: bytes=0-";
    const WebResponse response =
        WebRequest(server.Url("/file"), {.headers = &headers, .addDefaultHeaders = false});

    EXPECT_EQ(headers, "Range: bytes=0-");
    const RecordedRequest request = server.Requests().at(0);
    EXPECT_EQ(request.Header("Range"), "bytes=0-");
    EXPECT_FALSE(request.Header("Referer").has_value());
    EXPECT_FALSE(request.Header("User-Agent").has_value());
    EXPECT_FALSE(request.Header("Accept-Language").has_value());
    EXPECT_EQ(response.body, "data");
}

TEST(WebRequest, NoRedirectReturnsOnlyTheFirstResponse) {
    RecordingServer server;
    server.Reply("/s/abc", {.status = 302,
                            .headerLines = {"Location: https://cdn.example/file.7z?sign=1",
                                            "Set-Cookie: sid=9; path=/; HttpOnly"},
                            .body = "moved"});
    const WebResponse response = WebRequest(server.Url("/s/abc"), {.noRedirect = true});

    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(response.responseHeaders.starts_with("HTTP/1.1 302 Found\r\n"));
    EXPECT_NE(response.responseHeaders.find("\r\nLocation: https://cdn.example/file.7z?sign=1\r\n"),
              std::string::npos);
    // Exactly one status line shows that no second response was appended to the header text.
    EXPECT_EQ(CountOf(response.responseHeaders, "HTTP/1.1 "), 1u);
    EXPECT_EQ(response.body, "moved");
    // Only the name and value are kept; the path and HttpOnly attributes are dropped.
    EXPECT_EQ(response.cookies, "sid=9");
}

TEST(WebRequest, FollowedRedirectsMergeTheCookiesOfEveryResponse) {
    RecordingServer server;
    // The first answer sets one cookie and expires another, the second line in lower case to show
    // that header names match in any case.
    server.Reply("/old", {.status = 302,
                          .headerLines = {"Location: /new", "Set-Cookie: s=1; path=/",
                                          "set-cookie: a=; Max-Age=0"}});
    server.Reply("/new", {.headerLines = {"Set-Cookie: b=2"}, .body = "final"});

    const WebResponse response = WebRequest(server.Url("/old"), {.cookies = "a=1; c = 3"});

    ASSERT_EQ(server.Requests().size(), 2u);
    // The spaces around the equals sign are removed before the cookies are sent.
    EXPECT_EQ(server.Requests()[0].Header("Cookie"), "a=1; c=3");
    EXPECT_EQ(server.Requests()[1].requestLine, "GET /new HTTP/1.1");
    // Starting from a=1 and c=3, the redirect removes a and adds s=1, then the final answer adds
    // b=2. The result covers both responses, not just the last.
    EXPECT_EQ(response.cookies, "c=3; s=1; b=2");
    EXPECT_EQ(response.body, "final");
    EXPECT_TRUE(response.responseHeaders.starts_with("HTTP/1.1 302 Found\r\n"));
    // The header blocks of both responses are kept in order, each closed by its own blank line.
    EXPECT_NE(response.responseHeaders.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_TRUE(response.responseHeaders.ends_with("\r\n\r\n"));
}

TEST(WebRequest, GivenCookiesComeBackWithTheNewOnes) {
    RecordingServer server;
    server.Reply("/", {.headerLines = {"Set-Cookie: b=2; path=/"}});
    const WebResponse response = WebRequest(server.Url("/"), {.cookies = "a=1"});
    EXPECT_EQ(server.Requests().at(0).Header("Cookie"), "a=1");
    EXPECT_EQ(response.cookies, "a=1; b=2");
}

TEST(WebRequest, MethodNumbers) {
    RecordingServer server;
    server.Reply("/m", {.body = "ok"});
    struct Case {
        int method;
        std::string body;
        std::string requestLine;
        std::string sentBody;
        // No value means that the line must be absent, which differs from a length of "0".
        std::optional<std::string> contentLength;
    };
    // 1 is POST and 3 is PUT; the other numbers tried, including the negative one, go out as GET.
    // A PUT with an empty body still states its length as 0.
    const Case cases[] = {
        {0, "", "GET /m HTTP/1.1", "", std::nullopt}, {1, "x=1", "POST /m HTTP/1.1", "x=1", "3"},
        {2, "", "GET /m HTTP/1.1", "", std::nullopt}, {3, "", "PUT /m HTTP/1.1", "", "0"},
        {7, "", "GET /m HTTP/1.1", "", std::nullopt}, {-1, "", "GET /m HTTP/1.1", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Text headers;
        const WebResponse response =
            WebRequest(server.Url("/m"), {.method = c.method, .body = c.body, .headers = &headers});
        const RecordedRequest request = server.Requests().back();
        EXPECT_EQ(request.requestLine, c.requestLine);
        EXPECT_EQ(request.body, c.sentBody);
        EXPECT_EQ(request.Header("Content-Length"), c.contentLength);
        // The body goes out with a stated length and in one step, neither chunked nor held back
        // for a 100 Continue.
        EXPECT_FALSE(request.Header("Transfer-Encoding").has_value());
        EXPECT_FALSE(request.Header("Expect").has_value());
        // The form type is a default of POST alone; PUT does not get it.
        EXPECT_EQ(headers.find("Content-Type:") != Text::npos, c.method == 1);
        EXPECT_EQ(response.body, "ok");
    }
}

TEST(WebRequest, GzipBodiesArriveDecoded) {
    RecordingServer server;
    const std::string page(20000, 'x');
    server.Reply("/big", {.body = page, .gzip = true});
    const WebResponse response = WebRequest(server.Url("/big"));
    EXPECT_EQ(server.Requests().at(0).Header("Accept-Encoding"), "gzip");
    // The header text stays as received and still names gzip, although the body has already been
    // unpacked. Callers must not decode it again.
    EXPECT_NE(response.responseHeaders.find("Content-Encoding: gzip"), std::string::npos);
    EXPECT_EQ(response.body, page);
}

TEST(WebRequest, ErrorStatusesReturnTheirBody) {
    RecordingServer server;
    server.Reply("/gone", {.status = 404, .body = "not here"});
    const WebResponse response = WebRequest(server.Url("/gone"));
    EXPECT_EQ(response.body, "not here");
    EXPECT_TRUE(response.responseHeaders.starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST(WebRequest, UnreachableHostGivesAnEmptyBodyAndTheGivenCookies) {
    const std::string url = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/";
    const WebResponse response =
        WebRequest(url, {.method = kMethodPost, .body = "x=1", .cookies = "a = 1;b=2"});
    EXPECT_EQ(response.body, "");
    // The caller's cookies come back in tidied form even though no response arrived, so a failed
    // call does not lose them.
    EXPECT_EQ(response.cookies, "a=1; b=2");
    EXPECT_EQ(response.responseHeaders, "");
}

TEST(WebRequest, SchemesOtherThanHttpAreRefused) {
    test::TempDir dir;
    // The file exists and has content, so an empty body can only mean that the scheme was refused.
    const std::string file = dir.Write("secret.txt", "local data");
    EXPECT_EQ(WebRequest("file://" + file).body, "");

    RecordingServer server;
    // The same file is tried through a redirect, because a check of the first address alone would
    // not cover it.
    server.Reply("/jump", {.status = 302, .headerLines = {"Location: file://" + file}});
    const WebResponse response = WebRequest(server.Url("/jump"));
    EXPECT_EQ(response.body, "");
    // The redirect's own header block is still returned, although its target was not fetched.
    EXPECT_TRUE(response.responseHeaders.starts_with("HTTP/1.1 302 Found\r\n"));
}

// A server that never answers holds the call for the whole time-out, and no longer; a short
// limit keeps the wait short, and the upper bound stays below the default limit, so the option
// is what ended the wait.
TEST(WebRequest, SilentServerIsLeftAfterTheTimeOut) {
    constexpr long kTimeoutSeconds = 2;
    RecordingServer server;
    server.Reply("/slow", {.silent = true});
    const auto start = std::chrono::steady_clock::now();
    const WebResponse response =
        WebRequest(server.Url("/slow"), {.timeoutSeconds = kTimeoutSeconds});
    const auto waited = std::chrono::steady_clock::now() - start;

    // The request did arrive, so the time was spent waiting for the answer and not for a
    // connection.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.responseHeaders, "");
    // With a limit of 2 seconds the accepted span runs from 1 second up to, but not including, 12,
    // which leaves room for coarse timers and a busy machine.
    EXPECT_GE(waited, std::chrono::seconds(kTimeoutSeconds - 1));
    EXPECT_LT(waited, std::chrono::seconds(kTimeoutSeconds + 10));
}

}  // namespace
}  // namespace corvane
