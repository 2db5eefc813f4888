/*
 * Starts the imitated drives for a test, offers one package file on them and points four drive
 * settings at their origin, so that a resolver under test sends its requests there. Run hands the
 * fixture's cookie text to the resolver and stores what comes back, so consecutive runs within one
 * test see each other's cookies.
 */
#include "tests/core/resolvers/resolver_fixture.h"

#include "tests/support/curl_environment.h"

namespace corvane::test {
namespace {

// GoogleTest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] const auto* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace

void ResolverTest::SetUp() {
    // A failed start leaves SetUp at once, and GoogleTest then skips the test body.
    ASSERT_TRUE(services.Start());
    services.SetFile(kPackageName, kPackageBytes);
    const std::string origin = services.Origin();
    settings.driveChaoxing = origin;
    settings.driveEcpan = origin;
    settings.drivePixeldrain = origin;
    settings.drive123pan = origin;
}

Text ResolverTest::Run(Resolver resolver, const Text& shareAddress, const Text& driveToken) {
    ResolverContext context{settings, driveToken, cookies};
    Text address = resolver(shareAddress, context);
    cookies = context.feishuCookies;
    return address;
}

std::string ResolverTest::FileUrl(const std::string& name) const {
    return services.Origin() + "/files/" + name;
}

void ExpectDefaultHeaders(const mock::RecordedRequest& request, const std::string& referer) {
    EXPECT_EQ(request.Header("Accept"), "*/*");
    EXPECT_EQ(request.Header("Referer"), referer);
    EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");
    EXPECT_EQ(request.Header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:88.0) Gecko/20100101 Firefox/88.0");
}

}  // namespace corvane::test
