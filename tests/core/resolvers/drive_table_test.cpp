/*
 * Drives the resolvers through their two outer entry points, ResolveDownload and
 * RunResolveCommand, rather than one by one. Most tests register shares with the fixture's
 * imitated services, resolve them by drive name and compare the link, the headers, the cookies or
 * the printed line and exit status. The deadline tests use a RecordingServer that accepts requests
 * and stays silent, and measure the elapsed time. Drive names are GBK text in a DownloadRequest
 * but UTF-8 in the command's arguments, so the same drive is spelled with and without the _gbk
 * suffix here. Shares must be registered before the resolution that looks them up.
 */
#include "core/resolvers/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/resolvers/resolve_command.h"
#include "core/text/encoding.h"
#include "tests/core/resolvers/resolver_fixture.h"
#include "tests/support/recording_server.h"

namespace corvane::test {
namespace {

// Expected whole for 一二三 alone; the other rows of the header test expect DesktopAgentHeader(). The
// literals join into one line with no line break at the end, and the test compares for equality,
// so a trailing "\r\n" would fail it.
const char kPan123Agent[] =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.76";

class DriveTableTest : public ResolverTest {
  protected:
    // Fills the fields that do not depend on the drive with fixed values, so that a test can check
    // them in the result. The cookie "old=1" shows whether a resolution kept the caller's cookies
    // or replaced them.
    DownloadResolution Resolve(const Text& driveName, const Text& shareAddress,
                               const Text& driveToken = "") {
        DownloadRequest request;
        request.remote.driveName = driveName;
        request.remote.shareAddress = shareAddress;
        request.remote.driveToken = driveToken;
        request.settings = settings;
        request.packageFileName = "game.7z";
        request.directory = "/tmp/downloads/";
        request.feishuCookies = "old=1";
        return ResolveDownload(request);
    }
};

TEST_F(DriveTableTest, HandsEachDrivesAddressToTheEngineWithItsHeaders) {
    const std::string origin = services.Origin();
    const std::string port = std::to_string(services.port());
    // The last argument is the token the share is registered with; the 超星云 row below passes the
    // same "enc" as its driveToken.
    services.AddShare("chaoxing", "42", kPackageName, "enc");
    services.AddShare("pixeldrain", "pd1", kPackageName);
    services.AddShare("yifangyun", "yf1", kPackageName);
    services.AddShare("123pan", "p-1", kPackageName);
    struct Case {
        Text driveName;
        Text share;
        Text token;
        // An empty text means that no address is expected, which a prefix test alone cannot tell
        // from any other address.
        std::string urlStart;  // the resolved address begins so
        Text header;
        Text referer;
    };
    // The last two rows name shares that were not registered above. They show that a known drive
    // still yields a link when its resolver fails: 云解析 gives an empty url and ec网盘 gives the
    // failure text in GBK, both with the usual header.
    const Case cases[] = {
        {"超星云"_gbk, "42", "enc", FileUrl(), DesktopAgentHeader(), origin + "/"},
        {"pixeldrain", services.ShareAddress("pixeldrain", "pd1"), "",
         origin + "/api/file/pd1?download", DesktopAgentHeader(), ""},
        {"亿方云"_gbk, services.ShareAddress("yifangyun", "yf1"), "",
         origin + "/apps/files/download?file_id=", DesktopAgentHeader(), ""},
        {"一二三"_gbk, services.ShareAddress("123pan", "p-1"), "",
         "https://127.0.0.1:" + port + "/files/", kPan123Agent, ""},
        {"云解析"_gbk, origin + "/s/none", "", "", DesktopAgentHeader(), ""},
        {"ec网盘"_gbk, services.ShareAddress("ecpan", "none"), "", "获取失败"_gbk,
         DesktopAgentHeader(), ""},
    };
    for (const Case& c : cases) {
        DownloadResolution resolution = Resolve(c.driveName, c.share, c.token);
        ASSERT_TRUE(resolution.link.has_value()) << c.share;
        const ResolvedLink& link = *resolution.link;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // "begins with".
        EXPECT_EQ(link.url.rfind(c.urlStart, 0), 0u) << link.url;
        // An empty urlStart matches every url at position 0. Here it must coincide with an empty
        // url, so the 云解析 row fails if any address comes back, and the other rows fail if none
        // does.
        EXPECT_EQ(c.urlStart.empty(), link.url.empty()) << link.url;
        EXPECT_EQ(link.header, c.header) << c.share;
        EXPECT_EQ(link.referer, c.referer) << c.share;
        EXPECT_EQ(link.fileName, "game.7z");
        EXPECT_EQ(link.directory, "/tmp/downloads/");
        EXPECT_EQ(link.fileAllocation, "trunc");
        EXPECT_EQ(link.userAgent, "");
        EXPECT_EQ(link.resume, "");
        EXPECT_EQ(link.split, "");
        // None of these drives is 飞书, so the cookies handed in must come back untouched.
        EXPECT_EQ(resolution.feishuCookies, "old=1");
    }
}

TEST_F(DriveTableTest, SendsTheFeishuCookiesOfTheResolutionInTheLastHeaderLine) {
    services.AddShare("feishu", "tok", kPackageName);
    DownloadResolution resolution = Resolve("飞书"_gbk, services.ShareAddress("feishu", "tok"));
    ASSERT_TRUE(resolution.link.has_value());
    EXPECT_NE(resolution.feishuCookies.find("session="), std::string::npos);
    const Text& header = resolution.link->header;
    EXPECT_EQ(header.rfind("Connection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\n", 0), 0u);
    // Takes what follows the last line break. The cookie line must therefore end the header
    // without a "\r\n" of its own, or the text compared here would be empty.
    EXPECT_EQ(header.substr(header.rfind("\r\n") + 2), "cookie: " + resolution.feishuCookies);
    EXPECT_EQ(resolution.link->referer, "");

    // A first visit that sets no cookie leaves the line bare.
    resolution = Resolve("飞书"_gbk, services.ShareAddress("feishu", "unknown"));
    ASSERT_TRUE(resolution.link.has_value());
    // The request carried "old=1", so an empty value shows that the resolution cleared the
    // caller's cookies instead of falling back to them.
    EXPECT_EQ(resolution.feishuCookies, "");
    const Text& bare = resolution.link->header;
    EXPECT_EQ(bare.substr(bare.rfind("\r\n") + 2), "cookie: ");
}

TEST_F(DriveTableTest, TheResolveCommandReachesEachDrive) {
    const std::string port = std::to_string(services.port());
    services.AddShare("chaoxing", "42", kPackageName, "enc");
    services.AddShare("shareapi", "sa", kPackageName);
    services.AddShare("feishu", "fs", kPackageName);
    services.AddShare("ecpan", "ec", kPackageName);
    services.AddShare("yifangyun", "yf", kPackageName);
    services.AddShare("123pan", "p-1", kPackageName);
    struct Case {
        std::vector<std::string> args;  // UTF-8, as typed
        std::string outStart;
    };
    // A start that ends in "\n" fixes the printed address to its last character. The others stop
    // at "?sign=", "?token=" or "file_id=" and leave the value after it unchecked. The pixeldrain
    // share names the public host, yet the result must lie on the origin from the settings.
    const Case cases[] = {
        {{"超星云", "42", "--token", "enc"}, FileUrl() + "\n"},
        {{"云解析", services.ShareAddress("shareapi", "sa")}, FileUrl() + "?sign="},
        {{"飞书", services.ShareAddress("feishu", "fs")},
         "https://127.0.0.1:" + port + "/space/api/box/stream/download/all/fs\n"},
        {{"ec网盘", services.ShareAddress("ecpan", "ec")}, FileUrl() + "?token="},
        {{"pixeldrain", "https://pixeldrain.com/u/pd"},
         services.Origin() + "/api/file/pd?download\n"},
        {{"亿方云", services.ShareAddress("yifangyun", "yf")},
         services.Origin() + "/apps/files/download?file_id="},
        {{"一二三", services.ShareAddress("123pan", "p-1")},
         "https://127.0.0.1:" + port + "/files/" + kPackageName + "\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        std::string err;
        EXPECT_EQ(RunResolveCommand(c.args, settings, &out, &err), 0) << err;
        EXPECT_EQ(out.rfind(c.outStart, 0), 0u) << out;
    }
}

// A script calling the command tells a usable address from a failure by the status alone; the
// result is printed either way.
TEST_F(DriveTableTest, TheResolveCommandFailsWhenTheResultIsNoAddress) {
    services.AddShare("123pan", "p-1", kPackageName);
    struct Case {
        std::vector<std::string> args;  // UTF-8, as typed
        int status;
        std::string out;  // "": only checked to end the line
    };
    // 直连 hands its argument through, so these rows choose the result directly and test only how
    // the command judges it: "https" is printed as it is and gives status 1, and an empty result
    // prints a lone line end. The output is compared as UTF-8, the encoding of the arguments.
    const Case cases[] = {
        {{"直连", "http://127.0.0.1:9/a.7z"}, 0, "http://127.0.0.1:9/a.7z\n"},
        {{"直连", "获取失败"}, 1, "获取失败\n"},
        {{"直连", "https"}, 1, "https\n"},
        {{"直连", "https:///space/x"}, 1, "https:///space/x\n"},
        {{"直连", "/file/1"}, 1, "/file/1\n"},
        {{"直连", ""}, 1, "\n"},
        {{"一二三", services.ShareAddress("123pan", "p-1")}, 0, ""},
        // A share the drive does not know.
        {{"一二三", services.ShareAddress("123pan", "gone")}, 1, ""},
        {{"超星云", "404", "--token", "enc"}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::string out;
        std::string err;
        EXPECT_EQ(RunResolveCommand(c.args, settings, &out, &err), c.status) << out;
        // A failed resolution is reported by the status and the printed result; the error text
        // stays empty even with status 1.
        EXPECT_EQ(err, "");
        // Stops the test here because back() on an empty string is undefined.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n');
        if (!c.out.empty()) {
            EXPECT_EQ(out, c.out);
        }
    }
}

// The command keeps the resolution's deadline whatever the drive: a drive that asks several
// services in turn, all of them silent, ends with status 1 soon after it.
TEST_F(DriveTableTest, TheResolveCommandEndsByTheDeadline) {
    RecordingServer silent;
    silent.SetHandler([](const RecordedRequest&) { return ScriptedReply{.silent = true}; });
    Settings quick = settings;
    quick.resolveDeadlineSeconds = 2;
    // Later steps of a resolver use these origins and not the share's own address, so they must
    // point at the silent server too.
    for (std::string* origin : {&quick.drive123pan, &quick.driveEcpan, &quick.driveIlanzou,
                                &quick.driveTaipan, &quick.driveFeijipan}) {
        *origin = silent.Origin();
    }
    // 小飞机 reads the time of a web server's clock too, before its login and after it.
    quick.netTimeServer = silent.Origin() + "/";
    // 飞书 needs no origin above: its share address already leads to the silent server.
    const std::pair<const char*, std::string> drives[] = {
        {"一二三", silent.Url("/s/abc-def")},   {"ec网盘", silent.Url("/web/share/abc")},
        {"蓝奏云优享版", silent.Url("/s/abc")}, {"钛盘", silent.Url("/s/abc")},
        {"小飞机", silent.Url("/s/abc")},       {"飞书", silent.Url("/file/abc")},
    };
    for (const auto& [drive, share] : drives) {
        SCOPED_TRACE(drive);
        std::string out;
        std::string err;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(RunResolveCommand({drive, share}, quick, &out, &err), 1) << out << err;
        // The limit is the 2 second deadline plus 2 seconds of slack. A resolver that gave each
        // request a fresh 2 seconds would need at least 4 for two requests in turn and fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    }
}

// A drive that never answers holds a resolution with a deadline only until the deadline; past
// it nothing more is sent.
TEST_F(DriveTableTest, AResolutionEndsByItsDeadline) {
    RecordingServer hung;
    hung.Reply("/share/x", {.silent = true});
    DownloadRequest request;
    request.remote.driveName = "亿方云"_gbk;
    request.remote.shareAddress = hung.Url("/share/x");
    request.settings = settings;
    request.packageFileName = "game.7z";
    const auto started = std::chrono::steady_clock::now();
    // The deadline is a point in time on the steady clock, not a duration, so a request reused
    // later keeps the old point unless it is set again.
    request.deadline = started + std::chrono::seconds(2);
    const DownloadResolution late = ResolveDownload(request);
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the resolver waited for the server and did not fail at once, for
    // instance on a refused connection, which would also pass the upper bound.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(4));
    ASSERT_TRUE(late.link.has_value());
    // The timed-out request must not be sent a second time.
    EXPECT_EQ(hung.Requests().size(), 1u);

    // With the deadline already one second gone, the result must be the same failure url as after
    // the timeout, and the server's count must stay at the one request from before.
    request.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const DownloadResolution past = ResolveDownload(request);
    ASSERT_TRUE(past.link.has_value());
    EXPECT_EQ(past.link->url, late.link->url);
    EXPECT_EQ(hung.Requests().size(), 1u);
}

TEST_F(DriveTableTest, MatchesDriveNamesExactly) {
    // "ec网盘" here is its UTF-8 bytes, not the GBK bytes the table holds.
    for (const Text& name : {Text("pixeldrain "), Text("Pixeldrain"), Text("ec网盘"), Text("")}) {
        EXPECT_FALSE(Resolve(name, "https://pixeldrain.com/u/x").link.has_value()) << name;
    }
    // A name that matches no drive is turned down before any request reaches the imitated
    // services.
    EXPECT_TRUE(services.Requests().empty());
}

}  // namespace
}  // namespace corvane::test
