#pragma once

// libcurl's process-wide set-up for a test program, which the program's startup does in the
// real run. Register it once in a test source of the program:
//
//     const auto* const kCurl = testing::AddGlobalTestEnvironment(new test::CurlEnvironment);

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace corvane::test {

class CurlEnvironment : public testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void TearDown() override { curl_global_cleanup(); }
};

}  // namespace corvane::test
