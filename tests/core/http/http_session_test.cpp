/*
 * Runs an HTTP session on libcurl against a local server that records what really went over the
 * wire. An exchange follows a fixed path: options, cookies and proxy are set, Open picks the
 * method and URL and empties the buffers, header lines or upload data are added, and SendText
 * performs the transfer. The reply is then read from the session until the next Open clears it.
 * Options outlive Open, so several tests reuse one session to show what stays and what is dropped.
 * The growing buffer is tested by itself first.
 */
#include "core/http/http_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "tests/support/recording_server.h"

namespace corvane {
namespace {

using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;

// Growth happens when the content no longer fits: 100 + 4000 = 4100 bytes exceed the 4096 at hand,
// so the capacity becomes 2 * 4100 = 8200. The first append fits and leaves it alone.
TEST(TransferBuffer, GrowsToTwiceWhatItNeeds) {
    TransferBuffer buffer;
    EXPECT_EQ(buffer.Capacity(), 4096u);
    EXPECT_EQ(buffer.Length(), 0u);
    const std::string first(100, 'a');
    buffer.Append(first.data(), first.size());
    EXPECT_EQ(buffer.Capacity(), 4096u);
    const std::string second(4000, 'b');
    buffer.Append(second.data(), second.size());
    EXPECT_EQ(buffer.Capacity(), 2u * 4100u);
    EXPECT_EQ(buffer.Content(), first + second);

    char out[64];
    // Read copies from the read position and moves it on, so the 64 bytes taken here show up in
    // ReadPosition.
    EXPECT_EQ(buffer.Read(out, sizeof out), sizeof out);
    EXPECT_EQ(std::string(out, 64), std::string(64, 'a'));
    EXPECT_EQ(buffer.ReadPosition(), 64u);

    buffer.Clear();
    EXPECT_EQ(buffer.Length(), 0u);
    EXPECT_EQ(buffer.ReadPosition(), 0u);
    // Clear resets the length and the read position but keeps the memory, so a reused buffer need
    // not grow again.
    EXPECT_EQ(buffer.Capacity(), 8200u);
    EXPECT_EQ(buffer.Read(out, sizeof out), 0u);
}

// Gives each test a fresh server and session. The session is declared last and therefore destroyed
// first, while the server still exists.
class HttpSessionTest : public testing::Test {
  protected:
    // Needs at least one recorded request, since back() on an empty list is undefined; call it
    // after an exchange that reached the server.
    RecordedRequest Last() const { return server.Requests().back(); }

    RecordingServer server;
    HttpSession session;
};

TEST_F(HttpSessionTest, OpenSwitchesBetweenGetAndPost) {
    server.Reply("/x", {.body = "x"});
    ASSERT_TRUE(session.Open("POST", server.Url("/x")));
    EXPECT_TRUE(session.SendText("a=1"));
    EXPECT_EQ(Last().requestLine, "POST /x HTTP/1.1");
    EXPECT_EQ(Last().body, "a=1");

    // The same session goes from POST back to GET, and neither the body nor its length line may
    // carry over.
    ASSERT_TRUE(session.Open("GET", server.Url("/x")));
    EXPECT_TRUE(session.SendText(""));
    EXPECT_EQ(Last().requestLine, "GET /x HTTP/1.1");
    EXPECT_FALSE(Last().Header("Content-Length").has_value());
    EXPECT_EQ(session.BodyBytes(), "x");
}

TEST_F(HttpSessionTest, OtherMethodTextsLeaveTheMethodAlone) {
    server.Reply("/up", {});
    // The upload option is what makes libcurl send PUT; the method text given to Open has no part
    // in it.
    session.SetOption(CURLOPT_UPLOAD, 1);
    // Must equal the number of bytes filled in below: "upl" and "oad" make 6.
    session.SetOptionLarge(CURLOPT_INFILESIZE_LARGE, 6);
    ASSERT_TRUE(session.Open("PUT", server.Url("/up")));
    // Open empties the buffers, so the upload is filled after it.
    ASSERT_TRUE(session.SetUploadData("upl"));
    ASSERT_TRUE(session.AppendUploadData("oad"));
    EXPECT_TRUE(session.SendText(""));
    EXPECT_EQ(Last().requestLine, "PUT /up HTTP/1.1");
    EXPECT_EQ(Last().body, "upload");

    // Open empties the upload buffer, so the announced size has to drop to 0 as well. The upload
    // option is still set, which is why the next request is PUT again despite the text "anything".
    session.SetOptionLarge(CURLOPT_INFILESIZE_LARGE, 0);
    ASSERT_TRUE(session.Open("anything", server.Url("/up")));
    EXPECT_TRUE(session.SendText(""));
    EXPECT_EQ(Last().requestLine, "PUT /up HTTP/1.1");
    EXPECT_EQ(Last().body, "");
}

TEST_F(HttpSessionTest, OpenClearsBuffersAndHeaderLinesUnlessTold) {
    server.Reply("/", {.body = "one"});
    session.AddHeader("X-A", "1");
    // Header lines added before a plain Open are lost; add them afterwards or pass false as the
    // third argument, as the next call does.
    session.Open(server.Url("/"));
    EXPECT_TRUE(session.HeaderLines().empty());

    session.AddHeader("X-A", "1");
    session.Open(std::nullopt, server.Url("/"), false);
    session.SendText("");
    EXPECT_EQ(Last().Header("X-A"), "1");
    EXPECT_EQ(session.BodyText(), "one");

    // Opening alone discards the previous reply, so a caller has to read the body and headers
    // before this point.
    session.Open(server.Url("/"));
    EXPECT_EQ(session.BodyBytes(), "");
    EXPECT_EQ(session.HeaderText(), "");
}

TEST_F(HttpSessionTest, AutoCookiesFollowTheExchange) {
    server.Reply("/login",
                 {.status = 302, .headerLines = {"Location: /home", "Set-Cookie: sid=1; path=/"}});
    server.Reply("/home", {.headerLines = {"Set-Cookie: seen=yes"}, .body = "home"});
    // With automatic cookies the jar is sent with a request and takes in the Set-Cookie lines of
    // the replies, here from the redirect as well as from its target.
    session.SetAutoCookies();
    session.Open(server.Url("/login"));
    EXPECT_TRUE(session.SendText(""));

    // An empty jar sends no Cookie line.
    EXPECT_FALSE(server.Requests().at(0).Header("Cookie").has_value());
    EXPECT_EQ(session.Cookies(), "sid=1; seen=yes");
    const Text headers = session.HeaderText();
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 302 Found\r\n"));
    // The header text holds the blocks of both responses one after the other, each ended by a
    // blank line; code that wants the final response must look at the last block.
    EXPECT_NE(headers.find("\r\n\r\nHTTP/1.1 200 OK\r\nSet-Cookie: seen=yes\r\n"), Text::npos);
    EXPECT_EQ(session.ResponseHeaders(), headers);
    EXPECT_EQ(session.EffectiveUrl(), server.Url("/home"));

    session.Open(server.Url("/home"));
    session.SendText("");
    EXPECT_EQ(Last().Header("Cookie"), "sid=1; seen=yes");
}

TEST_F(HttpSessionTest, JarOperationsThroughTheSession) {
    session.SetCookies("a=1; b=2");
    session.AddCookies("c=3");
    EXPECT_EQ(session.CookieValue("b"), "2");
    EXPECT_EQ(session.CookieValue("c", true), "c=3");
    EXPECT_TRUE(session.DeleteCookies("a"));
    EXPECT_EQ(session.CookiesAccess(), "b=2; c=3");
    // With an argument CookiesAccess replaces the whole jar, so b and c are gone; without one it
    // just reads.
    EXPECT_EQ(session.CookiesAccess("z=9"), "z=9");
    session.MergeResponseCookies("Set-Cookie: y=8\r\n");
    EXPECT_EQ(session.Cookies(), "z=9; y=8");
}

TEST_F(HttpSessionTest, SetHeadersDropsBlankLines) {
    session.SetHeaders("  X-One: 1\r\n\r\nX-Two: 2\r\n");
    EXPECT_EQ(session.HeaderLines(), (std::vector<Text>{"X-One: 1", "X-Two: 2"}));
    // A second call replaces the earlier list instead of adding to it, and an empty text therefore
    // clears it.
    session.SetHeaders("\r\nX-Three: 3");
    EXPECT_EQ(session.HeaderLines(), (std::vector<Text>{"X-Three: 3"}));
    session.SetHeaders("");
    EXPECT_TRUE(session.HeaderLines().empty());
}

TEST_F(HttpSessionTest, TransferInformation) {
    server.Reply("/moved", {.status = 302, .headerLines = {"Location: /there"}});
    server.Reply("/text", {.status = 404, .body = "页面不存在"});
    // With redirects off, the 302 itself is the final answer, and its relative Location is
    // reported as a full URL.
    session.SetFollowRedirects(false);
    session.Open(server.Url("/moved"));
    session.SendText("");
    EXPECT_EQ(session.StatusCode(), 302);
    EXPECT_EQ(session.RedirectUrl(), server.Url("/there"));

    session.Open(server.Url("/text"));
    session.SendText("");
    EXPECT_EQ(session.StatusCode(), 404);
    // ResponseText converts the body to GBK, while ResponseBody hands out the bytes as they were
    // received.
    EXPECT_EQ(session.ResponseText(), "页面不存在"_gbk);
    EXPECT_EQ(session.ResponseBody(), "页面不存在");
    EXPECT_EQ(session.PrimaryIp(), "127.0.0.1");
    EXPECT_EQ(session.PrimaryPort(), server.Port());
    EXPECT_EQ(session.LocalIp(), "127.0.0.1");
    EXPECT_GT(session.LocalPort(), 0);
    EXPECT_GT(session.TotalTime(), 0.0);
}

TEST_F(HttpSessionTest, HttpVersions) {
    server.Reply("/", {});
    // Checked just for being accepted; the following call sets another version before anything is
    // sent.
    EXPECT_TRUE(session.SetHttpVersion(4));
    EXPECT_TRUE(session.SetHttpVersion(1));
    session.Open(server.Url("/"));
    session.SendText("");
    EXPECT_EQ(Last().requestLine, "GET / HTTP/1.0");
    // Without an argument the setting leaves HTTP/1.0 again, which the next request line shows as
    // HTTP/1.1.
    EXPECT_TRUE(session.SetHttpVersion());
    session.Open(server.Url("/"));
    session.SendText("");
    EXPECT_EQ(Last().requestLine, "GET / HTTP/1.1");
}

TEST_F(HttpSessionTest, GzipOffer) {
    server.Reply("/", {.body = "zipped", .gzip = true});
    session.SetGzip(true);
    session.Open(server.Url("/"));
    session.SendText("");
    EXPECT_EQ(Last().Header("Accept-Encoding"), "gzip");
    EXPECT_EQ(session.BodyBytes(), "zipped");

    // Switching the option off does not remove the Accept-Encoding line. It widens the offer from
    // gzip alone to a list that names deflate too.
    session.SetGzip(false);
    session.Open(server.Url("/"));
    session.SendText("");
    const std::string offered = Last().Header("Accept-Encoding").value_or("");
    EXPECT_NE(offered.find("deflate"), std::string::npos);
    EXPECT_NE(offered.find("gzip"), std::string::npos);
}

TEST_F(HttpSessionTest, UserCallbacksReplaceTheBuffers) {
    server.Reply("/", {.body = std::string(50000, 'z')});
    std::size_t received = 0;
    session.SetBodyCallback(
        [](void* user, char*, std::size_t size) {
            *static_cast<std::size_t*>(user) += size;
            // libcurl takes a count other than the one it passed as a write error and ends the
            // transfer, so the full size must be returned.
            return size;
        },
        &received);
    session.Open(server.Url("/"));
    EXPECT_TRUE(session.SendText(""));
    EXPECT_EQ(received, 50000u);
    // The callback stands in for the body buffer, which stays empty; the headers are still
    // collected.
    EXPECT_EQ(session.BodyBytes(), "");
    EXPECT_NE(session.HeaderText(), "");
}

TEST_F(HttpSessionTest, ProgressCallbackCanAbort) {
    server.Reply("/", {.body = std::string(100000, 'p')});
    int calls = 0;
    session.SetProgressCallback(
        [](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
            ++*static_cast<int*>(user);
            // A non-zero return tells libcurl to abort, and SendText then reports failure. How
            // often the callback runs before that is not fixed, so the test asks for at least one
            // call.
            return 1;
        },
        &calls);
    session.Open(server.Url("/"));
    EXPECT_FALSE(session.SendText(""));
    EXPECT_GE(calls, 1);
}

TEST_F(HttpSessionTest, TimeOutsEndASilentExchange) {
    server.Reply("/", {.silent = true});
    EXPECT_TRUE(session.SetTimeoutsMs(1000, 300));
    session.Open(server.Url("/"));
    session.ApplyHeaderLines({});
    // Perform is called directly because it returns libcurl's own result code, where SendText
    // gives only true or false.
    EXPECT_EQ(session.Perform(), CURLE_OPERATION_TIMEDOUT);

    EXPECT_TRUE(session.SetTimeouts(1, 1));
    session.Open(server.Url("/"));
    EXPECT_FALSE(session.SendText(""));
    EXPECT_EQ(session.BodyBytes(), "");
}

TEST_F(HttpSessionTest, Proxy) {
    RecordingServer proxy;
    // Answers whatever path is asked for. The host drive.example need not resolve, because libcurl
    // hands the full URL to the proxy.
    proxy.SetHandler([](const RecordedRequest&) { return ScriptedReply{.body = "proxied"}; });
    const std::string address = "127.0.0.1:" + std::to_string(proxy.Port());

    EXPECT_TRUE(session.SetProxy(address));
    session.Open("http://drive.example/a");
    session.SendText("");
    EXPECT_EQ(proxy.Requests().at(0).requestLine, "GET http://drive.example/a HTTP/1.1");
    EXPECT_FALSE(proxy.Requests().at(0).Header("Proxy-Authorization").has_value());
    EXPECT_EQ(session.BodyBytes(), "proxied");

    EXPECT_TRUE(session.SetProxy(address, 1, "u", "p"));
    session.Open("http://drive.example/b");
    session.SendText("");
    // Basic authentication sends "user:password" in Base64, and "u:p" becomes dTpw.
    EXPECT_EQ(proxy.Requests().at(1).Header("Proxy-Authorization"), "Basic dTpw");

    server.Reply("/direct", {.body = "direct"});
    // A second argument of 0 turns the proxy off even though an address is given; the proxy's
    // request count stays at 2.
    EXPECT_TRUE(session.SetProxy(address, 0));
    session.Open(server.Url("/direct"));
    session.SendText("");
    EXPECT_EQ(session.BodyBytes(), "direct");
    EXPECT_EQ(proxy.Requests().size(), 2u);
}

TEST_F(HttpSessionTest, EscapeAndUnescape) {
    // Escaping works on the GBK bytes of the text, so 中 turns into the two bytes D6 D0, and the
    // slash is escaped too.
    EXPECT_EQ(session.Escape("a b/中"_gbk), "a%20b%2F%D6%D0");
    EXPECT_EQ(session.Unescape("a%20b%2F%D6%D0"), "a b/中"_gbk);
    EXPECT_EQ(session.Escape(""), "");
}

TEST_F(HttpSessionTest, AdoptHandleStateTakesTheOtherSessionsTransfer) {
    server.Reply("/", {.body = "adopted"});
    HttpSession other;
    other.AddHeader("X-From", "other");
    CURL* handle = other.Handle();
    ASSERT_NE(handle, nullptr);

    // The handle moves instead of being shared: the other session ends up without handle and
    // upload buffer, so a single session holds it. The header lines move along.
    session.AdoptHandleState(handle);
    EXPECT_EQ(session.Handle(), handle);
    EXPECT_EQ(other.Handle(), nullptr);
    EXPECT_EQ(other.UploadBuffer(), nullptr);
    EXPECT_EQ(session.HeaderLines(), (std::vector<Text>{"X-From: other"}));

    // False keeps the adopted header line, which a plain Open would drop.
    session.Open(std::nullopt, server.Url("/"), false);
    EXPECT_TRUE(session.SendText(""));
    EXPECT_EQ(Last().Header("X-From"), "other");
    EXPECT_EQ(session.BodyBytes(), "adopted");
    EXPECT_EQ(other.BodyBytes(), "");
}

TEST_F(HttpSessionTest, ResetStartsAgain) {
    server.Reply("/", {.body = "again"});
    session.SetOption(CURLOPT_UPLOAD, 1);
    // Reset drops the upload option set above; had it survived, the request would go out as PUT.
    session.Reset(false);
    session.Open(server.Url("/"));
    EXPECT_TRUE(session.SendText(""));
    EXPECT_EQ(Last().requestLine, "GET / HTTP/1.1");
    EXPECT_EQ(session.BodyBytes(), "again");

    CURL* copy = session.DuplicateHandle();
    ASSERT_NE(copy, nullptr);
    // The duplicate belongs to the caller, who has to release it.
    curl_easy_cleanup(copy);
}

// After Cleanup there is no handle, and the calls report that through their normal results: false,
// an empty text or 0. InfoList has no such value and returns an error code instead.
TEST(HttpSessionWithoutHandle, EveryOperationFailsQuietly) {
    HttpSession session;
    session.Cleanup();
    EXPECT_EQ(session.Handle(), nullptr);
    EXPECT_FALSE(session.Open("http://127.0.0.1:1/"));
    EXPECT_FALSE(session.SendText("x"));
    EXPECT_FALSE(session.SetUploadData("x"));
    EXPECT_EQ(session.BodyBytes(), "");
    EXPECT_EQ(session.StatusCode(), 0);
    EXPECT_EQ(session.EffectiveUrl(), "");
    std::vector<Text> list;
    EXPECT_NE(session.InfoList(CURLINFO_COOKIELIST, list), CURLE_OK);
}

}  // namespace
}  // namespace corvane
