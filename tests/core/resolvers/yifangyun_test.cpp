/*
 * Checks that ResolveYifangyun fetches the share page, takes the id after a "file_" marker and
 * joins it with the base and the unique name into a download address. One test runs against the
 * fixture's services and downloads from the result, while the other scripts pages on a
 * RecordingServer to fix the edge cases.
 */
#include "core/resolvers/yifangyun.h"

#include <gtest/gtest.h>

#include "core/http/web_request.h"
#include "tests/core/resolvers/resolver_fixture.h"
#include "tests/support/recording_server.h"

namespace corvane::test {
namespace {

class YifangyunTest : public ResolverTest {};

TEST_F(YifangyunTest, BuildsTheDownloadAddressFromThePage) {
    services.AddShare("yifangyun", "u7Hk2", kPackageName);
    const std::string share = services.ShareAddress("yifangyun", "u7Hk2");

    Text address = Run(ResolveYifangyun, share);

    const std::string prefix = services.Origin() + "/apps/files/download?file_id=";
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    // The file id between the prefix and this part is not compared; the download at the end shows
    // that it is right.
    EXPECT_NE(address.find("&scenario=share&unique_name=u7Hk2"), std::string::npos);
    // Read before WebRequest below sends a further request to the same services, so one entry is
    // expected.
    auto requests = services.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/share/u7Hk2");
    ExpectDefaultHeaders(requests[0], share);
    // The address it built is one the drive serves.
    EXPECT_EQ(WebRequest(address).body, kPackageBytes);
}

TEST_F(YifangyunTest, TakesTheFirstFileMarkerInAnyCase) {
    RecordingServer server;
    const std::string origin = server.Origin();
    server.Reply("/share/u1", {.body = R"(<a id="FILE_111">x</a><a id="file_222">)"});
    // A share address ending in "/" has an empty unique name, yet its page is still fetched and
    // its id used.
    server.Reply("/share/", {.body = R"(<li data-id="File_333">)"});
    server.Reply("/share/u2", {.body = "no marker"});
    server.Reply("/x/u4", {.body = R"("file_444")"});
    struct Case {
        std::string share;
        std::string expected;
    };
    // The base is what precedes "share/" and the unique name is what follows the last "/". A page
    // without a marker does not empty the result: u2 still gives an address, with nothing after
    // "file_id=".
    const Case cases[] = {
        {origin + "/share/u1",
         origin + "/apps/files/download?file_id=111&scenario=share&unique_name=u1"},
        {origin + "/share/",
         origin + "/apps/files/download?file_id=333&scenario=share&unique_name="},
        {origin + "/share/u2",
         origin + "/apps/files/download?file_id=&scenario=share&unique_name=u2"},
        // The query stays with the unique name.
        {origin + "/share/u1?lang=zh",
         origin + "/apps/files/download?file_id=111&scenario=share&unique_name=u1?lang=zh"},
        // Without "share/" there is no base.
        {origin + "/x/u4", "apps/files/download?file_id=444&scenario=share&unique_name=u4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(ResolveYifangyun, c.share), c.expected) << c.share;
    }
}

}  // namespace
}  // namespace corvane::test
