/*
 * Checks how ResolveShareApi turns a share address into a download address: it sends a PUT to a
 * path built from the share address and picks the result out of the reply text. The first two
 * tests read the requests recorded by the fixture's services, while the last two script replies on
 * a RecordingServer of their own. A refused reply shows as an empty text.
 */
#include "core/resolvers/share_api.h"

#include <gtest/gtest.h>

#include "tests/core/resolvers/resolver_fixture.h"
#include "tests/support/recording_server.h"

namespace corvane::test {
namespace {

class ShareApiTest : public ResolverTest {};

TEST_F(ShareApiTest, PutsTheShareKeyAndDecodesTheAmpersands) {
    services.AddShare("shareapi", "Xk2mQ", kPackageName);

    Text address = Run(ResolveShareApi, services.ShareAddress("shareapi", "Xk2mQ"));

    // The value after "?sign=" is left open. rfind with position 0 matches at the very start of
    // the address or not at all.
    EXPECT_EQ(address.rfind(FileUrl() + "?sign=", 0), 0u) << address;
    EXPECT_NE(address.find("&expires=4102444800"), std::string::npos) << address;
    EXPECT_EQ(address.find("\\u0026"), std::string::npos) << address;
    auto requests = services.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].path, "/api/v3/share/download/Xk2mQ");
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[0].body, "");
    ExpectDefaultHeaders(requests[0], services.Origin() + "/api/v3/share/download/Xk2mQ");
}

TEST_F(ShareApiTest, CutsTheBaseAtTheFirstSSlash) {
    const std::string origin = services.Origin();
    // An unknown share gets an error reply.
    EXPECT_EQ(Run(ResolveShareApi, origin + "/s/nothing"), "");
    // "files/" ends in "s/": the base is cut there.
    EXPECT_EQ(Run(ResolveShareApi, origin + "/files/s/Xk2mQ"), "");
    // A trailing "/" leaves the key empty.
    EXPECT_EQ(Run(ResolveShareApi, origin + "/s/"), "");

    // The base is what precedes the first "s/": origin + "/" for "/s/nothing", but origin +
    // "/file" for "/files/s/Xk2mQ", so adding "api/v3/..." gives "/fileapi/v3/...". The key is
    // what follows the last "/".
    auto requests = services.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/api/v3/share/download/nothing");
    EXPECT_EQ(requests[1].path, "/fileapi/v3/share/download/Xk2mQ");
    EXPECT_EQ(requests[2].path, "/api/v3/share/download/");
}

TEST_F(ShareApiTest, AcceptsOnlyTheCompactSuccessForm) {
    RecordingServer server;
    struct Case {
        const char* reply;
        const char* expected;
    };
    // The reply is matched as exact text, not as parsed JSON: added spaces, another member order,
    // a filled msg or another code each give an empty result.
    const Case cases[] = {
        {R"({"code":0,"data":"http://h/f?a=1\u0026b=2\u0026c=3","msg":""})",
         "http://h/f?a=1&b=2&c=3"},
        // Other escapes stay as they are.
        {R"({"code":0,"data":"http:\/\/h\/f","msg":""})", R"(http:\/\/h\/f)"},
        {R"({"code": 0, "data": "http://h/f", "msg": ""})", ""},
        {R"({"data":"http://h/f","code":0,"msg":""})", ""},
        {R"({"code":0,"data":"http://h/f","msg":"ok"})", ""},
        {R"({"code":40016,"data":"http://h/f","msg":""})", ""},
    };
    for (const Case& c : cases) {
        server.Reply("/api/v3/share/download/k", {.body = c.reply});
        EXPECT_EQ(Run(ResolveShareApi, server.Origin() + "/s/k"), c.expected) << c.reply;
    }
}

TEST_F(ShareApiTest, AReplyPastTheLimitIsNoReply) {
    RecordingServer server;
    const std::string reply = R"({"code":0,"data":"http://h/f","msg":""})";
    // The success form, then spaces up to one byte past the 8 MiB a drive's reply may take.
    server.Reply("/api/v3/share/download/k",
                 {.body = reply + std::string((std::size_t{8} << 20) + 1 - reply.size(), ' ')});

    EXPECT_EQ(Run(ResolveShareApi, server.Origin() + "/s/k"), "");
    // A publisher's settings may allow larger replies.
    settings.driveReplyCap = std::size_t{9} << 20;
    // The body is still 8388609 bytes, now below the cap of 9437184, so this also shows that the
    // trailing spaces do not spoil the match.
    EXPECT_EQ(Run(ResolveShareApi, server.Origin() + "/s/k"), "http://h/f");
}

}  // namespace
}  // namespace corvane::test
