/*
 * Checks that ResolvePixeldrain builds the file address from the share address by text alone, on
 * the origin from the settings, and that this address really serves the file from the imitated
 * drive.
 */
#include "core/resolvers/pixeldrain.h"

#include <gtest/gtest.h>

#include "core/http/web_request.h"
#include "tests/core/resolvers/resolver_fixture.h"

namespace corvane::test {
namespace {

class PixeldrainTest : public ResolverTest {};

TEST_F(PixeldrainTest, RewritesTheAddressWithoutAnyRequest) {
    settings.drivePixeldrain = "https://pd.example";
    struct Case {
        const char* share;
        const char* expected;
    };
    // An address that ends in a slash, or has none, gives an empty id and not an error. A query is
    // not cut off either, so "aB3?embed" ends up with two question marks.
    const Case cases[] = {
        {"https://pixeldrain.com/u/aB3dE6", "https://pd.example/api/file/aB3dE6?download"},
        {"https://pixeldrain.com/u/", "https://pd.example/api/file/?download"},
        {"https://pixeldrain.com/u/aB3?embed", "https://pd.example/api/file/aB3?embed?download"},
        {"no-slash", "https://pd.example/api/file/?download"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(ResolvePixeldrain, c.share), c.expected) << c.share;
    }
    EXPECT_TRUE(services.Requests().empty());
}

TEST_F(PixeldrainTest, TheImitatedFileApiServesTheSharedFile) {
    services.AddShare("pixeldrain", "aB3dE6", kPackageName);
    Text address = Run(ResolvePixeldrain, services.ShareAddress("pixeldrain", "aB3dE6"));
    EXPECT_EQ(address, services.Origin() + "/api/file/aB3dE6?download");
    EXPECT_EQ(WebRequest(address).body, kPackageBytes);
}

}  // namespace
}  // namespace corvane::test
