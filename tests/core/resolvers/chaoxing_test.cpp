#include "core/resolvers/chaoxing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/core/resolvers/resolver_fixture.h"
#include "tests/support/recording_server.h"

namespace corvane::test {
namespace {

using ::testing::MatchesRegex;

class ChaoxingTest : public ResolverTest {};

TEST_F(ChaoxingTest, ReturnsTheRedirectAddressOfTheDownloadEndpoint) {
    services.AddShare("chaoxing", "983311", kPackageName, "7f3ac1e0");

    EXPECT_EQ(Run(ResolveChaoxing, "983311", "7f3ac1e0"), FileUrl());

    auto requests = services.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/download/downloadFileV2");
    // Two random numbers of exactly 9 and 18 digits, the token sent empty.
    EXPECT_THAT(request.query, MatchesRegex("fleid=983311&puid=[0-9]{9}&currentFolderId=[0-9]{18}"
                                            "&p_auth_token=&encryptedId=7f3ac1e0"));
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.Header("Content-Type"), "");
    ExpectDefaultHeaders(request, services.Origin() + request.path + "?" + request.query);
}

TEST_F(ChaoxingTest, SendsAnEmptyEncryptedIdAndInsertsTheIdentifierUnchanged) {
    services.AddShare("chaoxing", "55", kPackageName, "");

    EXPECT_EQ(Run(ResolveChaoxing, "55", ""), FileUrl());
    // An "&" in the identifier splits the query, so the drive no longer finds the file.
    EXPECT_EQ(Run(ResolveChaoxing, "5&5", ""), "");

    auto requests = services.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[0].query, MatchesRegex("fleid=55&puid=.*&encryptedId="));
    EXPECT_THAT(requests[1].query, MatchesRegex("fleid=5&5&puid=.*&encryptedId="));
}

TEST_F(ChaoxingTest, GivesEmptyWithoutALocationLineInThatExactForm) {
    services.AddShare("chaoxing", "1", kPackageName, "right");
    // The drive refuses a wrong encrypted identifier with no redirect at all.
    EXPECT_EQ(Run(ResolveChaoxing, "1", "wrong"), "");

    RecordingServer server;
    settings.driveChaoxing = server.Origin();
    server.Reply("/download/downloadFileV2",
                 {.status = 302, .headerLines = {"location: " + FileUrl()}});
    EXPECT_EQ(Run(ResolveChaoxing, "1", "right"), "");
    server.Reply("/download/downloadFileV2",
                 {.status = 302, .headerLines = {"Location: http://a.example/f"}});
    EXPECT_EQ(Run(ResolveChaoxing, "1", "right"), "http://a.example/f");
}

}  // namespace
}  // namespace corvane::test
