#include "core/shell/download/update_step.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/text/encoding.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A new plan goes out at once; the bytes of one plan at most once per period, whatever pace
// the update reports them at.
TEST(ThrottledUpdateProgress, ANewPlanAtOnceTheBytesOncePerPeriod) {
    struct Step {
        std::chrono::milliseconds after;  // since the start
        std::uint64_t toFetch;
        std::uint64_t fetched;
        bool passes;
    };
    const Step steps[] = {
        {0ms, 0, 0, true},          // the first report, whatever it says
        {10ms, 0, 0, false},        // nothing new, too soon
        {20ms, 1000, 0, true},      // the plan is made
        {30ms, 1000, 100, false},   // bytes, too soon after the plan
        {269ms, 1000, 200, false},  // still within the period
        {270ms, 1000, 300, true},   // a period after the last one shown
        {280ms, 2000, 300, true},   // a new plan, however soon
        {300ms, 2000, 400, false}, {900ms, 2000, 2000, true},
    };
    Clock::time_point now{};
    std::vector<std::uint64_t> shown;
    auto report = ThrottledUpdateProgress(
        [&](const UpdateProgress& progress) { shown.push_back(progress.fetched); },
        [&] { return now; });
    std::vector<std::uint64_t> expected;
    for (const Step& step : steps) {
        now = Clock::time_point{} + step.after;
        report(UpdateProgress{step.fetched, step.toFetch, 5000});
        if (step.passes) {
            expected.push_back(step.fetched);
        }
    }
    EXPECT_EQ(shown, expected);
}

// The update asks for the package as the engine would: the link's address, each of its header
// lines, its agent and referer ("*" standing for the download's own address), all in UTF-8,
// and the extra certificates every request trusts.
TEST(RemotePackageOf, CarriesTheLinksRequestAsTheEngineSendsIt) {
    ResolvedLink link;
    link.url = Utf8ToGbk("https://drive.example/包/client.7z?sign=1");
    link.header = Utf8ToGbk("Cookie: a=1\r\n\r\nX-说明: 是\r\n");
    link.userAgent = "agent/1";
    link.referer = "*";
    const RemotePackage package = RemotePackageOf(link, "/etc/extra.pem");
    EXPECT_EQ(package.url, "https://drive.example/包/client.7z?sign=1");
    EXPECT_EQ(package.headerLines, (std::vector<std::string>{"Cookie: a=1", "X-说明: 是"}));
    EXPECT_EQ(package.userAgent, "agent/1");
    EXPECT_EQ(package.referer, "https://drive.example/包/client.7z?sign=1");
    EXPECT_EQ(package.caBundle, "/etc/extra.pem");

    link.referer = "https://drive.example/share";
    EXPECT_EQ(RemotePackageOf(link, "").referer, "https://drive.example/share");
}

}  // namespace
}  // namespace corvane
