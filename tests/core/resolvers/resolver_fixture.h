#pragma once

// What the resolver tests share: libcurl's global set-up, the imitated drives on loopback with
// every drive setting pointing at them, and a way to run a resolver as the dispatch runs it.

#include <gtest/gtest.h>

#include <string>

#include "core/resolvers/resolver.h"
#include "tools/mock_services/mock_services.h"

namespace corvane::test {

// The file every share of the fixture offers.
inline constexpr const char* kPackageName = "pkg.zip";
inline constexpr const char* kPackageBytes = "PK package bytes";

class ResolverTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // Runs `resolver` on `shareAddress` with `driveToken`; context.feishuCookies starts as
    // `cookies` and ends as the resolver left it.
    Text Run(Resolver resolver, const Text& shareAddress, const Text& driveToken = "");

    // Origin() + "/files/" + name
    std::string FileUrl(const std::string& name = kPackageName) const;

    mock::MockServices services;
    Settings settings;
    Text cookies;
};

// Checks the header lines WebRequest adds by default: Accept, Referer (`referer`),
// Accept-Language and User-Agent.
void ExpectDefaultHeaders(const mock::RecordedRequest& request, const std::string& referer);

}  // namespace corvane::test
