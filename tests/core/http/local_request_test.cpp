/*
 * Tests a single call that performs a whole HTTP request: it splits the URL, builds the header
 * lines, sends the body, follows redirects and returns the reply's body. The options carry input
 * and output alike; through pointers the caller gets back the header text used, the body bytes,
 * the cookies and the response headers. A recording server shows what was sent, so the tests
 * compare complete lists of header lines, not just single values. The last tests cover failures,
 * time limits and a session that the caller keeps between calls.
 */
#include "core/http/local_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/http/http_session.h"
#include "tests/support/recording_server.h"

namespace corvane {
namespace {

using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;

// The agent line that goes out when the caller's header text brings none of its own.
const std::string kAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

TEST(LocalRequest, PostSendsTheFourDefaultLinesWithTheAgent) {
    RecordingServer server;
    server.Reply("/jsonrpc", {.body = R"({"id":"1","result":"ok"})"});
    const std::string url = server.Url("/jsonrpc?tm=9");
    const std::string json = R"({"jsonrpc":"2.0","method":"aria2.getVersion","id":"1"})";
    Text headers;

    // The header text starts empty and is filled by the call, so the caller can see which lines
    // were used.
    const Bytes body =
        LocalRequest(url, {.method = kMethodPost, .body = json, .headers = &headers});

    EXPECT_EQ(body, R"({"id":"1","result":"ok"})");
    // The agent is sent but not written back, so it is missing here while the list of received
    // lines below contains it.
    EXPECT_EQ(headers, "Accept: */*\r\nReferer: " + url +
                           "\r\nAccept-Language: zh-cn\r\n"
                           "Content-Type: application/x-www-form-urlencoded");
    const RecordedRequest request = server.Requests().at(0);
    EXPECT_EQ(request.requestLine, "POST /jsonrpc?tm=9 HTTP/1.1");
    // The comparison covers the order too: Host and the agent come first, then the lines of the
    // header text, and the length comes last.
    const std::vector<std::string> expected = {server.HostLine(),
                                               kAgentLine,
                                               "Accept: */*",
                                               "Referer: " + url,
                                               "Accept-Language: zh-cn",
                                               "Content-Type: application/x-www-form-urlencoded",
                                               "Content-Length: " + std::to_string(json.size())};
    EXPECT_EQ(request.headerLines, expected);
    EXPECT_EQ(request.body, json);
}

// Without defaults only the caller's lines go out, besides Host, the agent and the length:
// none of libcurl's own (Accept, Content-Type, Expect).
TEST(LocalRequest, NoLineOfTheTransportsOwnChoosing) {
    RecordingServer server;
    server.Reply("/rpc", {});
    const std::string big(300000, 'b');
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        // The middle line has no colon and is dropped, the names are capitalised, and the caller's
        // agent takes the place of the default one. The cleaned text is written back to the
        // caller.
        Text headers = "x-custom-thing: 1\r\nnot a header line\r\nuser-agent: engine-client/1";
        LocalRequest(
            server.Url("/rpc"),
            {.method = method, .body = big, .headers = &headers, .addDefaultHeaders = false});
        EXPECT_EQ(headers, "X-Custom-Thing: 1\r\nUser-Agent: engine-client/1");
        std::vector<std::string> expected = {server.HostLine(), "X-Custom-Thing: 1",
                                             "User-Agent: engine-client/1"};
        // A GET ignores the body it is given, so there is no length line to expect.
        if (method == 1) {
            expected.push_back("Content-Length: " + std::to_string(big.size()));
        }
        const RecordedRequest request = server.Requests().back();
        EXPECT_EQ(request.headerLines, expected);
        EXPECT_EQ(request.body, method == 1 ? big : "");
    }
}

TEST(LocalRequest, MethodNumbers) {
    RecordingServer server;
    server.Reply("/m", {.body = "reply"});
    struct Case {
        int method;
        std::string verb;
        bool sendsBody;
    };
    // Numbers outside 0 to 7 fall back to GET: 8, 9 and -1 behave like 0. HEAD is the other verb
    // that sends no body.
    const Case cases[] = {{0, "GET", false},  {1, "POST", true},    {2, "HEAD", false},
                          {3, "PUT", true},   {4, "OPTIONS", true}, {5, "DELETE", true},
                          {6, "TRACE", true}, {7, "CONNECT", true}, {8, "GET", false},
                          {9, "GET", false},  {-1, "GET", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Starts empty, so the text is used as the body. The bytes sent are written back here, and
        // for GET and HEAD it stays empty.
        Bytes bodyBytes;
        const Bytes body = LocalRequest(
            server.Url("/m"), {.method = c.method, .body = "b=1", .bodyBytes = &bodyBytes});
        const RecordedRequest request = server.Requests().back();
        EXPECT_EQ(request.requestLine, c.verb + " /m HTTP/1.1");
        EXPECT_EQ(request.body, c.sendsBody ? "b=1" : "");
        EXPECT_EQ(request.Header("Content-Length").has_value(), c.sendsBody);
        // The default Content-Type belongs to POST alone; PUT and the other verbs with a body go
        // out without it.
        EXPECT_EQ(request.Header("Content-Type").has_value(), c.method == 1);
        EXPECT_EQ(bodyBytes, c.sendsBody ? "b=1" : "");
        // A reply to HEAD carries no body by the rules of HTTP, although the server has "reply"
        // registered for the path.
        EXPECT_EQ(body, c.verb == "HEAD" ? "" : "reply");
    }
}

TEST(LocalRequest, BodyBytesTakePrecedenceOverTheText) {
    RecordingServer server;
    server.Reply("/up", {});
    // The explicit length counts the zero byte, 3 + 1 + 5 = 9; without it the text would end after
    // "raw". The test thereby also shows that a zero byte does not cut the body short.
    Bytes bodyBytes("raw\0bytes", 9);
    LocalRequest(server.Url("/up"),
                 {.method = kMethodPut, .body = "text", .bodyBytes = &bodyBytes});
    EXPECT_EQ(server.Requests().at(0).body, Bytes("raw\0bytes", 9));
    EXPECT_EQ(bodyBytes, Bytes("raw\0bytes", 9));
}

TEST(LocalRequest, AddressPartsMakeTheConnection) {
    RecordingServer server;
    // Replies are registered by path, so the query in the first case below plays no part in
    // finding this one.
    server.Reply("/jsonrpc", {.body = "j"});
    server.Reply("/", {.body = "root"});
    const std::string port = std::to_string(server.Port());
    struct Case {
        std::string url;
        std::string requestLine;
        std::string body;
    };
    // The scheme may be in capitals or absent, and a URL without a path asks for "/". The query
    // stays in the request line.
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/jsonrpc?tm=9", "GET /jsonrpc?tm=9 HTTP/1.1", "j"},
        {"HTTP://127.0.0.1:" + port, "GET / HTTP/1.1", "root"},
        {"127.0.0.1:" + port + "/jsonrpc", "GET /jsonrpc HTTP/1.1", "j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(LocalRequest(c.url), c.body);
        const RecordedRequest request = server.Requests().back();
        EXPECT_EQ(request.requestLine, c.requestLine);
        EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + port);
        // The Referer repeats the URL exactly as the caller wrote it, without adding a scheme or a
        // path.
        EXPECT_EQ(request.Header("Referer"), c.url);
    }
}

TEST(LocalRequest, CookiesGoOutAsOneLine) {
    RecordingServer server;
    server.Reply("/", {});
    struct Case {
        std::optional<Text> cookies;
        std::optional<std::string> line;
    };
    // A leading "Cookie:" is taken off, so the name does not go out twice. An empty text and no
    // text at all both mean that no line is sent.
    const Case cases[] = {
        {"a=1", "a=1"},
        {"Cookie: x=9; y=8", "x=9; y=8"},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookies.value_or("(not supplied)"));
        Text headers;
        LocalRequest(server.Url("/"), {.cookies = c.cookies, .headers = &headers});
        const RecordedRequest request = server.Requests().back();
        EXPECT_EQ(request.Header("Cookie"), c.line);
        EXPECT_LE(request.HeaderCount("Cookie"), 1u);
        // The cookie line is also the last one in the returned header text. Without cookies the
        // text must not end in an empty "Cookie: " line, so the comparison gives false, as
        // expected.
        EXPECT_EQ(headers.ends_with("\r\nCookie: " + c.line.value_or("")), c.line.has_value());
    }
}

TEST(LocalRequest, CookiesTheResponseSet) {
    struct Case {
        std::vector<std::string> replyLines;
        std::optional<Text> cookies;
        bool merge;
        Text cookiesOut;
    };
    // With merging, the response's cookies come first and the caller's remaining ones follow: b=3
    // and then a=1, while c is left out as deleted. Without merging, the caller's cookies are
    // ignored. The line name has to be spelled Set-Cookie here; the lower-case form yields
    // nothing, unlike in the cookie jar. Repeated pairs are reduced to one.
    const Case cases[] = {
        {{"Set-Cookie: a=1; path=/", "Set-Cookie: b=2"}, std::nullopt, true, "a=1; b=2"},
        {{"Set-Cookie: b=3; HttpOnly", "Set-Cookie: c=deleted"}, "a=1; b=2", true, "b=3; a=1"},
        {{"Set-Cookie: b=3"}, "a=1; b=2", false, "b=3"},
        {{"set-cookie: a=1"}, std::nullopt, true, ""},
        {{"Content-Type: text/plain"}, std::nullopt, true, ""},
        {{"Content-Type: text/plain"}, "a=1;", true, "a=1"},
        {{"Set-Cookie: a=2"}, "a=1; a=1; z=0", true, "a=2; z=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookiesOut);
        RecordingServer server;
        server.Reply("/", {.headerLines = c.replyLines});
        // Filled beforehand to show that the call overwrites the output even when there are no
        // cookies to report.
        Text cookiesOut = "stale";
        LocalRequest(server.Url("/"),
                     {.cookies = c.cookies, .cookiesOut = &cookiesOut, .mergeCookies = c.merge});
        EXPECT_EQ(cookiesOut, c.cookiesOut);
    }
}

TEST(LocalRequest, ResponseHeadersAreThoseOfTheFinalResponse) {
    RecordingServer server;
    server.Reply(
        "/a", {.status = 302, .headerLines = {"Location: /b", "Set-Cookie: hop=1"}, .body = "hop"});
    server.Reply("/b", {.headerLines = {"Set-Cookie: end=2"}, .body = "end"});

    Text responseHeaders;
    Text cookiesOut;
    EXPECT_EQ(LocalRequest(server.Url("/a"),
                           {.cookiesOut = &cookiesOut, .responseHeaders = &responseHeaders}),
              "end");
    // The redirect's own block is left out, and so is its cookie: hop=1 does not reach cookiesOut,
    // even though it was set on the way.
    EXPECT_EQ(responseHeaders, "HTTP/1.1 200 OK\r\nSet-Cookie: end=2\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(cookiesOut, "end=2");

    // With noRedirect the 302 becomes the final response, so its body, headers and cookie are what
    // the caller gets.
    EXPECT_EQ(LocalRequest(server.Url("/a"), {.cookiesOut = &cookiesOut,
                                              .responseHeaders = &responseHeaders,
                                              .noRedirect = true}),
              "hop");
    EXPECT_EQ(
        responseHeaders,
        "HTTP/1.1 302 Found\r\nLocation: /b\r\nSet-Cookie: hop=1\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(cookiesOut, "hop=1");
}

TEST(LocalRequest, EveryCallOpensItsOwnConnection) {
    RecordingServer server;
    server.Reply("/", {});
    LocalRequest(server.Url("/"));
    LocalRequest(server.Url("/"));
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Without a session from the caller, no connection is reused from one call to the next.
    EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST(LocalRequest, ProxyCarriesTheRequest) {
    RecordingServer proxy;
    proxy.SetHandler([](const RecordedRequest&) { return ScriptedReply{.body = "via proxy"}; });
    const Bytes body = LocalRequest("http://drive.example/file?id=1",
                                    {.proxy = "127.0.0.1:" + std::to_string(proxy.Port())});
    EXPECT_EQ(body, "via proxy");
    const RecordedRequest request = proxy.Requests().at(0);
    // A proxy gets the full URL in the request line, since it has to know which host to contact.
    EXPECT_EQ(request.requestLine, "GET http://drive.example/file?id=1 HTTP/1.1");
    // The list is complete, so it also shows that libcurl's usual Proxy-Connection line is not
    // sent.
    const std::vector<std::string> expected = {"Host: drive.example", kAgentLine, "Accept: */*",
                                               "Referer: http://drive.example/file?id=1",
                                               "Accept-Language: zh-cn"};
    EXPECT_EQ(request.headerLines, expected);
}

TEST(LocalRequest, UnopenableRequestLeavesTheOutputsAlone) {
    Text cookiesOut = "before";
    Text responseHeaders = "before";
    const Bytes body =
        LocalRequest("http://127.0.0.1:99999/", {.method = kMethodPost,
                                                 .body = "x",
                                                 .cookies = "a=1",
                                                 .cookiesOut = &cookiesOut,
                                                 .responseHeaders = &responseHeaders});
    EXPECT_EQ(body, "");
    EXPECT_EQ(cookiesOut, "before");
    EXPECT_EQ(responseHeaders, "before");
}

TEST(LocalRequest, RefusedConnectionGivesAnEmptyBody) {
    // Nothing listens on this port, so the request can be opened but the connection is refused.
    const std::string url = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/x";
    Text cookiesOut;
    Text responseHeaders = "before";
    const Bytes body = LocalRequest(url, {.method = kMethodPost,
                                          .body = "x",
                                          .cookies = "a=1",
                                          .cookiesOut = &cookiesOut,
                                          .responseHeaders = &responseHeaders});
    EXPECT_EQ(body, "");
    // Unlike a request that cannot be opened, a failed exchange does overwrite the outputs: the
    // headers become empty, and the caller's own cookies come back, as there is nothing to merge
    // into them.
    EXPECT_EQ(responseHeaders, "");
    EXPECT_EQ(cookiesOut, "a=1");
}

TEST(LocalRequest, SlowReplyIsWaitedFor) {
    RecordingServer server;
    server.Reply("/slow", {.body = "late", .delay = std::chrono::milliseconds(700)});
    // The call blocks until the answer is there, and its default limits must leave room for a
    // pause of 700 ms.
    EXPECT_EQ(LocalRequest(server.Url("/slow"), {.method = kMethodPost, .body = "{}"}), "late");
}

// A server that takes the request and never answers is left once the reply has stalled for
// the whole stall time, and no later; a short limit keeps the wait short, and the upper bound
// stays below the default limit, so the option is what ended the wait.
TEST(LocalRequest, SilentServerIsLeftAfterTheStallTime) {
    constexpr long kStallSeconds = 2;
    RecordingServer server;
    server.Reply("/rpc", {.silent = true});
    Text responseHeaders = "before";
    const auto start = std::chrono::steady_clock::now();
    const Bytes body = LocalRequest(server.Url("/rpc"), {.method = kMethodPost,
                                                         .body = "{}",
                                                         .responseHeaders = &responseHeaders,
                                                         .stallSeconds = kStallSeconds});
    const auto waited = std::chrono::steady_clock::now() - start;

    // One recorded request shows that the call does not try again after giving up.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(body, "");
    EXPECT_EQ(responseHeaders, "");
    // The bounds are wide on purpose: with a limit of 2 seconds, a wait of at least 1 and less
    // than 12 seconds passes, so a coarse timer or a busy machine does not fail the test.
    EXPECT_GE(waited, std::chrono::seconds(kStallSeconds - 1));
    EXPECT_LT(waited, std::chrono::seconds(kStallSeconds + 10));
}

// A request of a few hundred bytes keeps the stall timer from starting at once (the bytes
// sent count as progress); the limit on the whole exchange still ends the wait.
TEST(LocalRequest, TheWholeExchangeHasALimitOfItsOwn) {
    constexpr long kTotalSeconds = 1;
    RecordingServer server;
    server.Reply("/rpc", {.silent = true});
    const auto start = std::chrono::steady_clock::now();
    // The stall limit of 30 seconds lies far above the 6 seconds allowed below, so just the total
    // limit of 1 second can end the wait in time.
    const Bytes body = LocalRequest(server.Url("/rpc"), {.method = kMethodPost,
                                                         .body = std::string(400, 'j'),
                                                         .stallSeconds = 30,
                                                         .totalSeconds = kTotalSeconds});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(body, "");
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_LT(waited, std::chrono::seconds(kTotalSeconds + 5));
}

// A session the caller keeps: each exchange starts afresh but on the connection of the last.
TEST(LocalRequest, TheCallersSessionKeepsItsConnection) {
    RecordingServer server;
    server.Reply("/a", {.body = "first"});
    server.Reply("/b", {.body = "second"});
    // Owned by the test and only lent to the calls, so it has to outlive both of them.
    HttpSession session;
    EXPECT_EQ(
        LocalRequest(server.Url("/a"),
                     {.method = kMethodPost, .body = "x", .headers = nullptr, .session = &session}),
        "first");
    EXPECT_EQ(LocalRequest(server.Url("/b"), {.session = &session}), "second");
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // An equal connection number means that the second exchange ran over the connection the first
    // had opened.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    // Nothing of the first exchange's method or body carries over.
    EXPECT_EQ(requests[1].requestLine, "GET /b HTTP/1.1");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].HeaderCount("Content-Length"), 0u);
}

}  // namespace
}  // namespace corvane
