// Every ranged fetch of a package trusts what every other request trusts: the certificates of
// the extra bundle (tls.caBundle) besides the system's authorities. The update's probe and
// fetch and the streamed extraction's read-ahead each reach a server whose authority only the
// bundle names, and refuse it without the bundle.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/installer/package_feed.h"
#include "core/installer/range_fetch.h"
#include "tests/support/payload.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace corvane {
namespace {

// A package served with ranges and an ETag, as a drive's download server serves it.
test::ScriptedReply ServeRanges(const std::string& package, const test::RecordedRequest& request) {
    const std::optional<std::string> range = request.Header("Range");
    std::uint64_t from = 0, to = 0;
    if (range && std::sscanf(range->c_str(), "bytes=%lu-%lu", &from, &to) == 2 && from <= to &&
        to < package.size()) {
        return {
            .status = 206,
            .headerLines = {"ETag: \"v1\"", "Accept-Ranges: bytes",
                            "Content-Range: bytes " + std::to_string(from) + "-" +
                                std::to_string(to) + "/" + std::to_string(package.size())},
            .body = request.method == "HEAD" ? std::string() : package.substr(from, to - from + 1)};
    }
    return {.headerLines = {"ETag: \"v1\"", "Accept-Ranges: bytes"},
            .body = request.method == "HEAD" ? std::string() : package};
}

TEST(RangeTrust, EveryRangedFetchTrustsTheExtraBundleBesideTheSystemStore) {
    test::TempDir dir;
    const test::TlsIdentity authority = test::MakeCertificateAuthority("Corvane Range Authority");
    const std::string bundle = dir.Write("authority.pem", authority.certificatePem);
    test::RecordingServer server(test::MakeServerCertificate(authority, {"IP:127.0.0.1"}));
    const std::string package = test::PatternBytes(256 * 1024);
    server.SetHandler(
        [&package](const test::RecordedRequest& request) { return ServeRanges(package, request); });

    for (const std::string& extra : {std::string(), bundle}) {
        SCOPED_TRACE(extra.empty() ? "the system store alone" : "with the extra bundle");
        const bool trusted = !extra.empty();
        RemotePackage remote{server.Url("/client.7z"), {}, {}, {}, extra};

        const ServerAnswer answer = ProbePackage(remote, std::chrono::seconds(20));
        EXPECT_EQ(answer.fault == FetchFault::None, trusted) << answer.error;
        if (trusted) {
            EXPECT_EQ(answer.identity.size, package.size());
        }

        const std::string copy = dir.File(trusted ? "trusted.part" : "refused.part");
        const int fd = open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(package.size())), 0);
        FetchOptions options;
        options.expected = {"", package.size(), "\"v1\"", ""};
        options.stallLimit = std::chrono::seconds(20);
        FetchFault fault = FetchFault::None;
        std::string error;
        EXPECT_EQ(FetchRanges(remote, {{1000, 70000}}, fd, options, fault, error), trusted)
            << error;
        close(fd);
        if (trusted) {
            EXPECT_EQ(test::ReadFile(copy).substr(1000, 69000), package.substr(1000, 69000));
        }

        ResolvedLink link;
        link.url = remote.url;
        Bytes bytes;
        EXPECT_EQ(FetchFromTask(link, extra)(5000, 4096, bytes), trusted);
        if (trusted) {
            EXPECT_EQ(bytes, package.substr(5000, 4096));
        }
    }
}

}  // namespace
}  // namespace corvane
