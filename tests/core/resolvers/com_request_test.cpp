#include "core/resolvers/com_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/http/local_request.h"
#include "core/http/web_request.h"
#include "tests/support/recording_server.h"

namespace corvane {
namespace {

using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;

const std::string kAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

TEST(ComRequest, ABodyPastTheLimitFailsTheExchange) {
    RecordingServer server;
    server.Reply("/at", {.headerLines = {"Set-Cookie: a=1"}, .body = std::string(1000, 'x')});
    server.Reply("/past", {.headerLines = {"Set-Cookie: a=1"}, .body = std::string(1001, 'x')});
    for (const char* path : {"/at", "/past"}) {
        SCOPED_TRACE(path);
        const bool kept = std::string(path) == "/at";
        Text responseHeaders;
        Text cookies;
        int status = -1;
        const Bytes body = ComRequest(server.Url(path), {.cookiesOut = &cookies,
                                                         .responseHeaders = &responseHeaders,
                                                         .statusOut = &status,
                                                         .maxBodyBytes = 1000});
        EXPECT_EQ(body.size(), kept ? 1000u : 0u);
        EXPECT_EQ(status, kept ? 200 : 0);
        EXPECT_EQ(responseHeaders.empty(), !kept);
        EXPECT_EQ(cookies, kept ? "a=1" : "");
    }
    EXPECT_EQ(kComRequestMaxBodyBytes, std::size_t{8} << 20);
}

TEST(ComRequest, GetSendsExactlyTheFourDefaultLines) {
    RecordingServer server;
    server.Reply("/page", {.body = "hello"});
    const std::string url = server.Url("/page?q=1");
    Text responseHeaders;
    int status = -1;

    EXPECT_EQ(ComRequest(url, {.responseHeaders = &responseHeaders, .statusOut = &status}),
              "hello");

    const RecordedRequest request = server.Requests().at(0);
    EXPECT_EQ(request.requestLine, "GET /page?q=1 HTTP/1.1");
    EXPECT_EQ(request.headerLines,
              (std::vector<std::string>{server.HostLine(), "Accept: */*", "Referer: " + url,
                                        "Accept-Language: zh-cn", kAgentLine}));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(responseHeaders.starts_with("HTTP/1.1 200"));
    EXPECT_NE(responseHeaders.find("Content-Length: 5\r\n"), Text::npos);
}

TEST(ComRequest, PostAddsTheFormTypeAndSendsTheBody) {
    RecordingServer server;
    server.Reply("/form", {.body = "ok"});
    const std::string url = server.Url("/form");

    ComRequest(url, {.method = kMethodPost, .body = "a=1&b=2"});
    // Bytes, when given, go out in place of the text.
    ComRequest(url,
               {.method = kMethodPost, .body = "ignored", .bodyBytes = Bytes("\x00\x01\x02", 3)});

    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestLine, "POST /form HTTP/1.1");
    EXPECT_EQ(
        requests[0].headerLines,
        (std::vector<std::string>{
            server.HostLine(), "Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
            kAgentLine, "Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"}));
    EXPECT_EQ(requests[0].body, "a=1&b=2");
    EXPECT_EQ(requests[1].body, Bytes("\x00\x01\x02", 3));
}

TEST(ComRequest, HeaderLinesAreTrimmedNormalisedAndKeepAliveSkipped) {
    RecordingServer server;
    server.Reply("/h", {});
    const struct {
        Text headers;
        bool defaults;
        bool normalise;
        std::vector<std::string> expected;
    } cases[] = {
        {"connection: keep-alive\r\nx-requested-with:  XMLHttpRequest  \r\nConnection: close",
         false,
         true,
         {"X-Requested-With: XMLHttpRequest", "Connection: close"}},
        // One line without CR LF; a line without a colon is no header.
        {"x-one: v", false, false, {"x-one: v"}},
        {"\r\nno colon\r\nX-Empty:\r\n: nameless", false, false, {"X-Empty:"}},
        // A line end inside a line would start a line of its own: the line is refused.
        {"X-A: 1\nX-Injected: 2", false, true, {}},
        // The caller's lines win over the defaults, in any letter case.
        {"accept: text/html\r\nuser-agent: probe/1",
         true,
         true,
         {"Accept: text/html", "User-Agent: probe/1", "Referer: " + server.Url("/h"),
          "Accept-Language: zh-cn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const Text headers = c.headers;
        ComRequest(server.Url("/h"), {.headers = headers,
                                      .addDefaultHeaders = c.defaults,
                                      .normaliseHeaderNames = c.normalise});
        EXPECT_EQ(headers, c.headers);
        std::vector<std::string> expected = {server.HostLine()};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(server.Requests().back().headerLines, expected);
    }
}

TEST(ComRequest, CookiesGoOutWhenSuppliedAndComeBackFromSetCookieLines) {
    RecordingServer server;
    server.Reply("/c", {.headerLines = {"Set-Cookie: a=1; path=/", "Set-Cookie: b=2",
                                        "set-cookie: lower=1"}});
    const std::string url = server.Url("/c");
    const struct {
        std::optional<Text> cookies;
        bool merge;
        std::optional<std::string> sent;  // the Cookie line's value; nullopt: no line
        Text cookiesOut;
    } cases[] = {
        {std::nullopt, true, std::nullopt, "a=1; b=2"},
        {Text("Cookie: c=3"), true, "c=3", "a=1; b=2; c=3"},
        {Text("COOKIE: c=3; a=0"), false, "c=3; a=0", "a=1; b=2"},
        {Text(""), true, "", "a=1; b=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cookies.value_or("(not supplied)"));
        Text cookiesOut = "stale";
        ComRequest(url, {.cookies = c.cookies, .cookiesOut = &cookiesOut, .mergeCookies = c.merge});
        const RecordedRequest request = server.Requests().back();
        EXPECT_EQ(request.HeaderCount("Cookie"), c.sent ? 1u : 0u);
        EXPECT_EQ(request.Header("Cookie"), c.sent);
        EXPECT_EQ(cookiesOut, c.cookiesOut);
    }
}

TEST(ComRequest, ProxyCredentialsForTheProxyAddTheBasicLine) {
    RecordingServer proxy;
    proxy.SetHandler([](const RecordedRequest&) { return ScriptedReply{.body = "via proxy"}; });
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());

    EXPECT_EQ(
        ComRequest("http://files.example.test/a", {.proxy = proxyAddress,
                                                   .proxyUser = "user",
                                                   .proxyPassword = "pa:ss",
                                                   .proxyCredentialTarget = kCredentialsForProxy}),
        "via proxy");
    ComRequest("http://files.example.test/b", {.proxy = proxyAddress,
                                               .proxyUser = "user",
                                               .proxyPassword = "pa:ss",
                                               .proxyCredentialTarget = kCredentialsForServer});
    // Without a proxy the user name means nothing.
    ComRequest(proxy.Url("/c"), {.proxyUser = "user",
                                 .proxyPassword = "pa:ss",
                                 .proxyCredentialTarget = kCredentialsForProxy});

    const std::vector<RecordedRequest> requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].requestLine, "GET http://files.example.test/a HTTP/1.1");
    EXPECT_EQ(requests[0].HeaderCount("Proxy-Authorization"), 1u);
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic dXNlcjpwYTpzcw==");
    EXPECT_EQ(requests[0].HeaderCount("Proxy-Connection"), 0u);
    // Credentials for the server are offered only when it asks for them.
    for (const RecordedRequest& request : {requests[1], requests[2]}) {
        EXPECT_EQ(request.HeaderCount("Proxy-Authorization"), 0u) << request.requestLine;
        EXPECT_EQ(request.HeaderCount("Authorization"), 0u) << request.requestLine;
    }
}

TEST(ComRequest, TimeoutRule) {
    const struct {
        int seconds;
        std::optional<long> ms;
    } cases[] = {{0, 15000}, {-5, 15000}, {-2, 15000}, {1, 1000}, {30, 30000}, {-1, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(ComRequestTimeoutMs(c.seconds), c.ms) << c.seconds;
    }
}

// The time-out given in seconds, and the request object's own stall limit that -1 leaves in
// force; neither case waits the default half minute.
TEST(ComRequest, ASilentServerEndsInAnEmptyResultAfterTheTimeout) {
    RecordingServer server;
    server.Reply("/silent", {.silent = true});
    const struct {
        int timeoutSeconds;
        long ownStallMs;
    } cases[] = {{1, kComRequestOwnStallMs}, {-1, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeoutSeconds);
        Text responseHeaders = "untouched";
        int status = -1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ComRequest(server.Url("/silent"), {.responseHeaders = &responseHeaders,
                                                     .statusOut = &status,
                                                     .timeoutSeconds = c.timeoutSeconds,
                                                     .ownStallMs = c.ownStallMs}),
                  "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
        EXPECT_EQ(responseHeaders, "");
        EXPECT_EQ(status, 0);
    }
}

TEST(ComRequest, RedirectsFollowedUnlessTold) {
    RecordingServer server;
    server.Reply("/from", {.status = 302, .headerLines = {"Location: /to"}});
    server.Reply("/to", {.status = 404, .body = "missing"});
    Text headers;
    int status = 0;

    EXPECT_EQ(ComRequest(server.Url("/from"), {.responseHeaders = &headers, .statusOut = &status}),
              "missing");
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 404"));
    EXPECT_EQ(headers.find("Location:"), Text::npos);

    ComRequest(server.Url("/from"),
               {.responseHeaders = &headers, .statusOut = &status, .noRedirect = true});
    EXPECT_EQ(status, 302);
    EXPECT_NE(headers.find("Location: /to\r\n"), Text::npos);
}

TEST(ComRequest, MethodNumbers) {
    RecordingServer server;
    server.Reply("/m", {.body = "reply"});
    const struct {
        int method;
        std::string verb;
        Bytes body;
    } cases[] = {{2, "HEAD", ""},        {3, "PUT", "reply"}, {4, "OPTIONS", "reply"},
                 {5, "DELETE", "reply"}, {9, "GET", "reply"}, {-1, "GET", "reply"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ComRequest(server.Url("/m"), {.method = c.method}), c.body) << c.method;
        EXPECT_EQ(server.Requests().back().method, c.verb) << c.method;
    }
}

TEST(ComRequest, ASuppliedSessionKeepsItsConnection) {
    RecordingServer server;
    server.Reply("/r", {.body = "again"});
    HttpSession session;
    session.SetOption(CURLOPT_NOBODY, 1L);
    EXPECT_EQ(ComRequest(server.Url("/r"), {.requestObject = &session}), "again");
    EXPECT_EQ(ComRequest(server.Url("/r"), {.requestObject = &session}), "again");
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Connections(), 1);
}

TEST(ComRequest, AnAddressThatCannotBeReachedGivesEmptyResults) {
    const std::string url = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/";
    Text cookiesOut = "old";
    int status = -1;
    EXPECT_EQ(
        ComRequest(url, {.cookies = Text("k=v"), .cookiesOut = &cookiesOut, .statusOut = &status}),
        "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cookiesOut, "k=v");
}

// The time limits a caller gets without naming them: what every exchange waited before the
// limits became options.
TEST(RequestOptions, DefaultTimeLimits) {
    EXPECT_EQ(WebRequestOptions{}.timeoutSeconds, 60);
    EXPECT_EQ(LocalRequestOptions{}.connectSeconds, 60);
    EXPECT_EQ(LocalRequestOptions{}.stallSeconds, 30);
    EXPECT_EQ(ComRequestOptions{}.timeoutSeconds, 0);
    EXPECT_EQ(ComRequestTimeoutMs(ComRequestOptions{}.timeoutSeconds), 15000);
    EXPECT_EQ(ComRequestOptions{}.ownConnectMs, 60000);
    EXPECT_EQ(ComRequestOptions{}.ownStallMs, 30000);
}

}  // namespace
}  // namespace corvane
