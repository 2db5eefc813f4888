/*
 * Checks the text helpers for URLs, header blocks, cookie texts and status lines. They take text
 * and return a result, except AppendMissingHeader, which changes the caller's header text in
 * place. The tables fix how incomplete or odd input is treated: it yields a default, a zero or a
 * shorter text, and no case expects an error to be raised.
 */
#include "core/http/header_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/http/url_parts.h"

namespace corvane {
namespace {

TEST(UrlParts, HostPortAndPath) {
    struct Case {
        std::string url;
        std::string host;
        // Holds the port as it was written, even when it is not a number; a default port such as
        // 443 is not added.
        std::string hostWithPort;
        int port;
        std::string path;
    };
    const Case cases[] = {
        {"http://127.0.0.1:7022/jsonrpc?tm=9", "127.0.0.1", "127.0.0.1:7022", 7022,
         "/jsonrpc?tm=9"},
        {"https://Drive.EXAMPLE.com", "drive.example.com", "drive.example.com", 443, "/"},
        {"HTTPS://Drive.Example.com/S/AbC", "drive.example.com", "drive.example.com", 443,
         "/S/AbC"},
        {"http://example.com", "example.com", "example.com", 80, "/"},
        {"example.com:8080/a/b", "example.com", "example.com:8080", 8080, "/a/b"},
        {"http://example.com:abc/", "example.com", "example.com:abc", 0, "/"},
        {"http://example.com:99999/", "example.com", "example.com:99999", 99999, "/"},
        {"http://h/a?next=http://other/x", "h", "h", 80, "/a?next=http://other/x"},
        {"", "", "", 80, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UrlHost(c.url), c.host);
        EXPECT_EQ(UrlHost(c.url, true), c.hostWithPort);
        EXPECT_EQ(UrlPort(c.url), c.port);
        EXPECT_EQ(UrlPath(c.url), c.path);
    }
}

TEST(HeaderText, NormaliseHeaderNames) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The first letter of each dash-separated part is raised and the rest stays, so
    // x-REQUESTED-with becomes X-REQUESTED-With. Blank lines, lines without a colon and the
    // closing line end are dropped.
    const Case cases[] = {
        {"user-agent: x", "User-Agent: x"},
        {"x-REQUESTED-with: y", "X-REQUESTED-With: y"},
        {"accept: a:b\r\nno colon here\r\ncontent-type: c", "Accept: a:b\r\nContent-Type: c"},
        {"referer:http://h/\r\n", "Referer:http://h/"},
        {"Host: h\r\n\r\ncookie: a=1", "Host: h\r\nCookie: a=1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(NormaliseHeaderNames(c.in), c.out);
    }
}

TEST(HeaderText, MergeCookieTexts) {
    struct Case {
        std::string oldText;
        std::string newText;
        std::string merged;
    };
    // New pairs come first, followed by old ones whose names the new text lacks: b=3 replaces b=2,
    // a=1 follows, and c is left out for its deletion marker. Repeated pairs collapse to one, and
    // an old piece without = is kept.
    const Case cases[] = {
        {"a=1; b=2", "b=3; c=deleted", "b=3; a=1"},
        {"a=1", "", "a=1"},
        {"", "a=1; b=2", "a=1; b=2"},
        {" a=1; b=2; ", "c=3;", "c=3; a=1; b=2"},
        {"flag; a=1", "a=2", "a=2; flag"},
        {"a=1; a=1", "b=1; b=1", "b=1; a=1"},
        {"gone=deleted", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oldText + " + " + c.newText);
        EXPECT_EQ(MergeCookieTexts(c.oldText, c.newText), c.merged);
    }
}

TEST(HeaderText, DedupeItems) {
    EXPECT_EQ(DedupeItems("a; b; a; c; b", "; "), "a; b; c");
    // The text splits into x, empty, x and empty; the first of each stays, and joining x with the
    // empty item gives "x,".
    EXPECT_EQ(DedupeItems("x,,x,", ","), "x,");
    EXPECT_EQ(DedupeItems("", "; "), "");
}

TEST(HeaderText, MissingLinesAreAppended) {
    Text headers = "X-Accept-Language: en";
    AppendMissingHeader(headers, "Accept-Language:", "Accept-Language: zh-cn");
    // The name is searched for as text, so X-Accept-Language already satisfies "Accept-Language:"
    // and that line is not added. "Accept:" with its colon does not occur yet, so it is appended
    // after a line end.
    AppendMissingHeader(headers, "Accept:", "Accept: */*");
    EXPECT_EQ(headers, "X-Accept-Language: en\r\nAccept: */*");
    EXPECT_TRUE(HasHeader("x: 1\r\nREFERER: r", "Referer:"));
    EXPECT_FALSE(HasHeader("Referer r", "Referer:"));
}

// The session's provided replies and the range fetcher's answers read their status here.
TEST(StatusLineCode, ReadsTheThreeDigitsAfterTheFirstSpaceOfAStatusLine) {
    struct Case {
        std::string block;
        long status;
    };
    // In the third case a header value looks like a status line as well; the start of the block
    // decides, so 404 stands.
    const Case cases[] = {
        {"HTTP/1.1 206 Partial Content\r\n", 206},
        {"HTTP/2 200\r\nContent-Length: 3\r\n\r\n", 200},
        {"HTTP/1.1 404 Not Found\r\nX: HTTP/1.1 200\r\n", 404},
        {"HTTP/1.0 30", 30},          // cut short: the digits there are
        {"HTTP/1.1 2x6 Partial", 0},  // not a number
        {"HTTP/1.1", 0},              // no status at all
        {"ICY 200 OK\r\n", 0},        // not an HTTP answer
        {"Content-Range: bytes 0-0/9", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(StatusLineCode(c.block), c.status);
    }
}

}  // namespace
}  // namespace corvane
