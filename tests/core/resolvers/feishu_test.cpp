/*
 * Checks that ResolveFeishu visits the share page twice, the second time with the cookies set by
 * the first, and builds the address from the page's first storage host and file token. The
 * fixture's cookies go in with the call and hold the first visit's cookies afterwards.
 */
#include "core/resolvers/feishu.h"

#include <gtest/gtest.h>

#include "tests/core/resolvers/resolver_fixture.h"
#include "tests/support/recording_server.h"

namespace corvane::test {
namespace {

class FeishuTest : public ResolverTest {};

TEST_F(FeishuTest, LoadsThePageWithTheFirstVisitsCookiesAndKeepsThem) {
    services.AddShare("feishu", "boxcnT0k3n", kPackageName);
    // A leftover from an earlier resolution, which must be replaced and not extended.
    cookies = "stale=1";
    const std::string share = services.ShareAddress("feishu", "boxcnT0k3n");

    Text address = Run(ResolveFeishu, share);

    // The first storage host of the page (this server) and the file's token.
    EXPECT_EQ(address, "https://127.0.0.1:" + std::to_string(services.port()) +
                           "/space/api/box/stream/download/all/boxcnT0k3n");
    auto requests = services.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/file/boxcnT0k3n");
    EXPECT_EQ(requests[0].Header("Cookie"), "");
    ExpectDefaultHeaders(requests[0], share);
    EXPECT_EQ(requests[1].path, "/file/boxcnT0k3n");
    ExpectDefaultHeaders(requests[1], share);
    // The cookies the first visit set go out on the second and stay for the download; the
    // second visit's own cookie does not.
    ASSERT_NE(cookies.find("session="), std::string::npos) << cookies;
    EXPECT_NE(cookies.find("locale=zh-CN"), std::string::npos) << cookies;
    EXPECT_EQ(cookies.find("visit"), std::string::npos) << cookies;
    EXPECT_EQ(cookies.find("stale"), std::string::npos) << cookies;
    EXPECT_EQ(requests[1].Header("Cookie"), cookies);
}

TEST_F(FeishuTest, BuildsFromTheFirstHostAndInsertsTheTokenUnchanged) {
    RecordingServer server;
    server.Reply("/file/t", {.headerLines = {"Set-Cookie: a=1; Path=/"},
                             .body = R"(<script>{"space_api":["first.example","second.example"],)"
                                     R"("file":{"token":"to ken&?#"}}</script>)"});

    // The token's space, "&", "?" and "#" are not percent-encoded.
    EXPECT_EQ(Run(ResolveFeishu, server.Origin() + "/file/t"),
              "https://first.example/space/api/box/stream/download/all/to ken&?#");
    // Only the name and value remain of "a=1; Path=/"; the attributes are dropped.
    EXPECT_EQ(cookies, "a=1");
}

TEST_F(FeishuTest, GivesTheBarePathWithoutMarkersAndEmptyCookiesWithoutCookies) {
    cookies = "stale=1";
    EXPECT_EQ(Run(ResolveFeishu, services.ShareAddress("feishu", "unknown")),
              "https:///space/api/box/stream/download/all/");
    EXPECT_EQ(cookies, "");
}

}  // namespace
}  // namespace corvane::test
