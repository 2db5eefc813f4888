/*
 * Runs both document fetchers against a local recording server, whose origin replaces the service
 * addresses in Settings. The tests check the requests that arrive, the fields read from the
 * replies, and the empty fields that result from an error status or an oversized page.
 */
#include <gtest/gtest.h>

#include "core/config/online_document.h"
#include "core/text/encoding.h"
#include "tests/support/curl_environment.h"
#include "tests/support/gzip_bomb.h"
#include "tests/support/recording_server.h"

namespace corvane {
namespace {

// Registered during static initialization so that it is in place before the tests run. GoogleTest
// owns the pointer, so nothing here may delete it.
const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

using test::RecordedRequest;
using test::RecordingServer;
using test::ScriptedReply;

TEST(FetchDocument, ExactRequestsOfBothServicesAndTheirFields) {
    RecordingServer server;
    // The page is sent as a plain literal but the drive name is compared with a _gbk one, so the
    // fetch must convert the text too.
    const std::string page = "<p>网盘名称：【一二三】</p><p>分享地址：【https://x/s/1】</p>";
    server.SetHandler([&](const RecordedRequest&) { return ScriptedReply{.body = page}; });
    Settings settings;
    settings.docsTencent = server.Origin();
    settings.docsShimo = server.Origin();

    // The four fetches run one after another, and their order fixes the indexes into the recorded
    // requests below.
    RemoteConfig tencent = FetchTencentDocument(settings, "DWabc123");
    RemoteConfig shimo = FetchShimoDocument(settings, "Xyz789");
    // A wrong check tag decodes to an empty identifier: the bare request goes out.
    FetchTencentDocument(settings, "");
    FetchShimoDocument(settings, "");

    EXPECT_EQ(tencent.driveName, "一二三"_gbk);
    EXPECT_EQ(shimo.shareAddress, "https://x/s/1");
    auto requests = server.Requests();
    // Must be an ASSERT: with fewer requests, the indexing below would run past the end.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].requestLine, "GET /dop-api/opendoc?normal=1&id=DWabc123 HTTP/1.1");
    EXPECT_EQ(requests[1].requestLine, "GET /docs/Xyz789 HTTP/1.1");
    EXPECT_EQ(requests[2].requestLine, "GET /dop-api/opendoc?normal=1&id= HTTP/1.1");
    EXPECT_EQ(requests[3].requestLine, "GET /docs/ HTTP/1.1");
    // The default lines of a plain GET.
    EXPECT_EQ(requests[0].Header("Accept"), "*/*");
    // The Referer is the full address of the request itself, query included.
    EXPECT_EQ(requests[0].Header("Referer"), server.Url("/dop-api/opendoc?normal=1&id=DWabc123"));
    EXPECT_EQ(requests[0].Header("Accept-Language"), "zh-cn");
    EXPECT_TRUE(requests[0].Header("User-Agent").has_value());
    EXPECT_TRUE(requests[0].body.empty());
}

TEST(FetchDocument, AnUnreachableServiceGivesEmptyFields) {
    Settings settings;
    RecordingServer server;
    // The server does answer here, but with status 500 and no body.
    server.SetHandler([](const RecordedRequest&) { return ScriptedReply{.status = 500}; });
    settings.docsShimo = server.Origin();
    RemoteConfig remote = FetchShimoDocument(settings, "x");
    EXPECT_EQ(remote.driveName, "");
    EXPECT_EQ(remote.shareAddress, "");
}

TEST(FetchDocument, APageLargerThanTheLimitIsNoDocument) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::string fields = "网盘名称：【一二三】分享地址：【https://x/s/1】";
    // Pages of the given size once decompressed, the fields first and spaces after them.
    auto page = [&](std::size_t size) { return fields + std::string(size - fields.size(), ' '); };
    RecordingServer server;
    // The limit is inclusive: 8 MiB, 8388608 bytes after decompression, is still read.
    server.Reply("/docs/at", {.body = page(8 * kMiB), .gzip = true});
    // One byte more drops the whole page. The fields stand at its start, so a fetch that merely
    // cut the page off would still find them.
    server.Reply("/docs/past", {.body = page(8 * kMiB + 1), .gzip = true});
    // The body is already compressed, so the header is given by hand instead of setting gzip. The
    // size_t operand matters: 2 << 30 does not fit a 32-bit int.
    server.Reply("/docs/bomb", {.headerLines = {"Content-Encoding: gzip"},
                                .body = test::GzipOfZeros(std::size_t{2} << 30)});
    Settings settings;
    settings.docsShimo = server.Origin();

    EXPECT_EQ(FetchShimoDocument(settings, "at").driveName, "一二三"_gbk);
    EXPECT_EQ(FetchShimoDocument(settings, "past").driveName, "");
    EXPECT_EQ(FetchShimoDocument(settings, "past").shareAddress, "");
    EXPECT_EQ(FetchShimoDocument(settings, "bomb").driveName, "");
    // A publisher's settings may allow larger pages.
    settings.documentCap = 9 * kMiB;
    // The same page of 8388609 bytes passes once the cap is 9437184.
    EXPECT_EQ(FetchShimoDocument(settings, "past").shareAddress, "https://x/s/1");
}

}  // namespace
}  // namespace corvane
