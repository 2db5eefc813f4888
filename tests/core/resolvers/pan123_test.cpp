#include "core/resolvers/pan123.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/core/resolvers/resolver_fixture.h"
#include "tests/support/recording_server.h"
#include "tools/mock_services/drive_support.h"

namespace corvane::test {
namespace {

using ::testing::MatchesRegex;

class Pan123Test : public ResolverTest {};

TEST_F(Pan123Test, FollowsTheThreeStepsToTheFinalAddress) {
    services.AddShare("123pan", "Vq3f-Ab12", kPackageName);
    const std::string share = services.ShareAddress("123pan", "Vq3f-Ab12");

    Text address = Run(Resolve123pan, share);

    // The final address comes with its escaped slashes made plain.
    EXPECT_EQ(address,
              "https://127.0.0.1:" + std::to_string(services.port()) + "/files/" + kPackageName);
    auto requests = services.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/s/Vq3f-Ab12");
    ExpectDefaultHeaders(requests[0], share);

    const auto& info = requests[1];
    EXPECT_EQ(info.method, "POST");
    EXPECT_EQ(info.path, "/api/share/download/info");
    EXPECT_EQ(info.Header("App-Version"), "37");
    EXPECT_EQ(info.Header("platform"), "android");
    EXPECT_EQ(info.Header("Content-Type"), "application/json;charset=UTF-8");
    ExpectDefaultHeaders(info, services.Origin() + "/api/share/download/info");
    EXPECT_THAT(info.body, MatchesRegex(R"(\{"ShareKey":"Vq3f-Ab12","FileID":[0-9]+,)"
                                        R"("S3keyFlag":"[0-9]+-0","Size":16,)"
                                        R"("Etag":"[0-9a-f]{32}"\})"));

    // The Base64 value came broken by a line break; decoded whole, it names the redirect
    // endpoint, asked not to redirect.
    const auto& redirect = requests[2];
    EXPECT_EQ(redirect.method, "GET");
    EXPECT_EQ(redirect.path, "/a/api/file/download/redirect");
    EXPECT_THAT(redirect.query, MatchesRegex("key=Vq3f-Ab12&sign=[0-9a-f]{16}&auto_redirect=0"));
}

class Pan123CannedTest : public ResolverTest {
  protected:
    void SetUp() override {
        ResolverTest::SetUp();
        settings.drive123pan = server.Origin();
    }

    // The download-information reply hiding `address` in its "params" value.
    std::string InfoReply(const std::string& address) const {
        return R"({"code":0,"data":{"DownloadURL":"https://d.example/x?params=)" +
               mock::Base64Lines(address, 20) + R"(\u0026is_s3=0"}})";
    }

    RecordingServer server;
};

TEST_F(Pan123CannedTest, InsertsThePageValuesVerbatimAndAppendsTheNoRedirectKey) {
    server.Reply("/s/k\"1",
                 {.body = R"({"FileId":123 ,"FileName":"a.zip","Size":2048,"S3KeyFlag":"100-0",)"
                          R"("Etag":"e\u0026f\\g","Type":0})"});
    // Decoded, the address has no "?" of its own: the key is appended with "&" all the same.
    server.Reply("/api/share/download/info", {.body = InfoReply(server.Origin() + "/r")});
    server.Reply("/r&auto_redirect=0",
                 {.body = R"({"data":{"redirect_url":"https:\/\/cdn.example\/f.zip?x=1"}})"});

    EXPECT_EQ(Run(Resolve123pan, server.Origin() + "/s/k\"1"), "https://cdn.example/f.zip?x=1");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The share key is escaped; the page's values go in as the page wrote them.
    EXPECT_EQ(requests[1].body, R"({"ShareKey":"k\"1","FileID":123 ,"S3keyFlag":"100-0",)"
                                R"("Size":2048,"Etag":"e\u0026f\\g"})");
    EXPECT_EQ(requests[2].path, "/r&auto_redirect=0");
}

TEST_F(Pan123CannedTest, GivesTheBareHttpsWhenAMarkerIsMissing) {
    const std::string good = InfoReply(server.Origin() + "/r?a=1");
    struct Case {
        std::string info;
        std::string final;
    };
    const Case cases[] = {
        {R"({"code":0,"data":{"DownloadURL":"https://d.example/x?p=1"}})", ""},
        {R"({"code":0,"data":{"DownloadURL":"https://d.example/x?params=aGk="}})", ""},
        {good, R"({"data":{"redirect_url":"ftp:\/\/cdn.example\/f.zip"}})"},
        {good, R"({"data":{"redirect_url":"https:\/\/cdn.example\/f.zip)"},
        {"", ""},
    };
    server.Reply("/s/k", {.body = "<html>no values</html>"});
    for (const Case& c : cases) {
        server.Reply("/api/share/download/info", {.body = c.info});
        server.Reply("/r", {.body = c.final});
        EXPECT_EQ(Run(Resolve123pan, server.Origin() + "/s/k"), "https") << c.info;
    }
    // A page without the values still sends the body, with empty numbers.
    auto requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, R"({"ShareKey":"k","FileID":,"S3keyFlag":"","Size":,"Etag":""})");
}

}  // namespace
}  // namespace corvane::test
