#include "core/resolvers/dispatch.h"

#include <gtest/gtest.h>

#include "core/resolvers/download_address.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

DownloadRequest DirectRequest(const Text& driveName) {
    DownloadRequest request;
    request.remote.driveName = driveName;
    request.remote.shareAddress = "http://127.0.0.1:9/files/客户端.7z"_gbk;
    request.packageFileName = "客户端.7z"_gbk;
    request.directory = "/home/u/下载/"_gbk;
    request.feishuCookies = "kept=1";
    return request;
}

TEST(Dispatch, DirectLinkGoesToTheEngineUnchanged) {
    DownloadResolution result = ResolveDownload(DirectRequest("直连"_gbk));
    ASSERT_TRUE(result.link);
    EXPECT_EQ(result.link->url, "http://127.0.0.1:9/files/客户端.7z"_gbk);
    EXPECT_EQ(result.link->fileName, "客户端.7z"_gbk);
    EXPECT_EQ(result.link->directory, "/home/u/下载/"_gbk);
    EXPECT_EQ(result.link->header, DesktopAgentHeader());
    EXPECT_EQ(result.link->header.rfind("user-agent: Mozilla/5.0 (Windows NT 6.1; WOW64)", 0), 0u);
    EXPECT_EQ(result.link->referer, "");
    EXPECT_EQ(result.link->userAgent, "");
    EXPECT_EQ(result.link->resume, "");
    EXPECT_EQ(result.link->split, "");
    EXPECT_EQ(result.link->fileAllocation, "trunc");
    EXPECT_EQ(result.feishuCookies, "kept=1");
}

// A usable checksum goes to the engine in its own notation; an empty or malformed one adds
// nothing to the link.
TEST(Dispatch, ChecksumGoesToTheEngine) {
    const std::pair<Text, Text> cases[] = {
        {"sha-256=" + std::string(64, 'A'), "sha-256=" + std::string(64, 'a')},
        {"md5=" + std::string(32, '0'), "md5=" + std::string(32, '0')},
        {"", ""},
        {"sha-256=" + std::string(63, 'a'), ""},
        {"crc32=0a1b2c3d", ""},
    };
    for (const auto& [field, option] : cases) {
        DownloadRequest request = DirectRequest("直连"_gbk);
        request.remote.fileChecksum = field;
        DownloadResolution result = ResolveDownload(request);
        ASSERT_TRUE(result.link);
        EXPECT_EQ(result.link->checksum, option) << field;
    }
}

// A magnet link goes to the engine with the document's trackers added as its own "tr"
// parameters: the engine's configured list stays in force beside them.
TEST(Dispatch, MagnetLinkTakesTheDocumentsTrackers) {
    const Text hash = "magnet:?xt=urn:btih:" + std::string(40, 'a');
    struct Case {
        Text share;
        Text trackers;
        Text url;
    };
    const Case cases[] = {
        {hash, "", hash},
        {hash, "http://127.0.0.1:6969/announce",
         hash + "&tr=http%3A%2F%2F127.0.0.1%3A6969%2Fannounce"},
        {hash + "&amp;dn=pkg", " udp://t.example:80/announce , ,http://a.example/ann?k=1&amp;x ",
         hash + "&dn=pkg&tr=udp%3A%2F%2Ft.example%3A80%2Fannounce" +
             "&tr=http%3A%2F%2Fa.example%2Fann%3Fk%3D1%26amp%3Bx"},
    };
    for (const Case& c : cases) {
        DownloadRequest request = DirectRequest("直连"_gbk);
        request.remote.shareAddress = c.share;
        request.remote.trackers = c.trackers;
        DownloadResolution result = ResolveDownload(request);
        ASSERT_TRUE(result.link);
        EXPECT_EQ(result.link->url, c.url) << c.trackers;
        EXPECT_EQ(result.link->fileName, "客户端.7z"_gbk);
    }
    // An address of a drive keeps its "&amp;" and takes no tracker.
    DownloadRequest plain = DirectRequest("直连"_gbk);
    plain.remote.shareAddress = "http://127.0.0.1:9/a?x=1&amp;y=2";
    plain.remote.trackers = "http://127.0.0.1:6969/announce";
    EXPECT_EQ(ResolveDownload(plain).link->url, "http://127.0.0.1:9/a?x=1&amp;y=2");
}

TEST(Dispatch, NamesAreComparedExactly) {
    for (const char* name : {"直连 ", " 直连", "pixeldrain ", "PIXELDRAIN", "", "unknown"}) {
        DownloadResolution result = ResolveDownload(DirectRequest(Utf8ToGbk(name)));
        EXPECT_FALSE(result.link) << name;
        EXPECT_EQ(result.feishuCookies, "kept=1");
        EXPECT_FALSE(IsKnownDrive(Utf8ToGbk(name))) << name;
    }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(DownloadAddress, AnAbsoluteHttpAddressWithAHostOrAMagnetLink) {
    struct Case {
        const char* address;
        bool usable;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9/files/a.7z", true},
        {"https://cdn.example/a.7z?sign=1", true},
        {"HTTPS://cdn.example", true},
        {"http://user:pw@cdn.example:8080/a", true},
        {"http://[::1]:8080/a", true},
        // The resolvers' failure results.
        {"", false},
        {"获取失败", false},
        {"https", false},
        {"https://", false},
        {"https:///space/api/box/stream/download/all/x", false},
        {"http://:8080/a", false},
        {"http://user@/a", false},
        {"http://[::1/a", false},
        // A relative Location, another scheme, text around an address.
        {"/file/1", false},
        {"ftp://cdn.example/a.7z", false},
        {" https://cdn.example/a", false},
        {"https://cdn.example/a b", false},
        {"https://cdn.example/a\r\nX-Injected: 1", false},
        // A magnet link goes to the engine, which reads its hash; one without parameters, or
        // with a blank, does not.
        {"magnet:?xt=urn:btih:0", true},
        {"magnet:?dn=only-a-name", true},
        {"magnet:?", false},
        {"magnet:xt=urn:btih:0", false},
        {"MAGNET:?xt=urn:btih:0", false},
        {"magnet:?xt=urn:btih:0 &tr=x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDownloadAddress(c.address), c.usable) << c.address;
    }
}

}  // namespace
}  // namespace corvane
