// Every ranged fetch of a package trusts what every other request trusts: the system's
// authorities, and the certificates of the extra bundle (tls.caBundle) beside them, never in
// their place. Both users of the ranged fetcher are asked: the update (its probe, its fetch of
// the changed ranges and its read of the new version's directory) and the streamed
// extraction's read-ahead.

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// Which of the ranged fetches got the package's bytes.
struct Reached {
    bool probe = false;
    bool fetch = false;
    bool directory = false;
    bool readAhead = false;
};

class RangeTrust : public testing::Test {
  protected:
    // An HTTPS server of the package whose certificate `authority` signed.
    std::unique_ptr<test::RecordingServer> Serve(const test::TlsIdentity& authority) {
        auto server = std::make_unique<test::RecordingServer>(
            test::MakeServerCertificate(authority, {"IP:127.0.0.1"}));
        server->SetHandler([this](const test::RecordedRequest& request) {
            return ServeRanges(package_, request);
        });
        return server;
    }

    // Every ranged fetch of both users against `url`, trusting `extra` beside the system.
    Reached FetchAll(const std::string& url, const std::string& extra) {
        Reached reached;
        RemotePackage remote{url, {}, {}, {}, extra};
        const ServerAnswer answer = ProbePackage(remote, std::chrono::seconds(20));
        reached.probe = answer.fault == FetchFault::None && answer.identity.size == package_.size();

        const std::string copy = dir_.File("package.part");
        const int fd = open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(package_.size())), 0);
        FetchOptions options;
        options.expected = {"", package_.size(), "\"v1\"", ""};
        options.stallLimit = std::chrono::seconds(20);
        FetchFault fault = FetchFault::None;
        std::string error;
        reached.fetch = FetchRanges(remote, {{1000, 70000}}, fd, options, fault, error) &&
                        test::ReadFile(copy).substr(1000, 69000) == package_.substr(1000, 69000);

        RemoteSource source(remote, options, fd);
        std::string directory;
        reached.directory = source.Read(200000, 3000, directory, error) &&
                            directory == package_.substr(200000, 3000);
        close(fd);

        ResolvedLink link;
        link.url = url;
        Bytes bytes;
        reached.readAhead =
            FetchFromTask(link, extra)(5000, 4096, bytes) && bytes == package_.substr(5000, 4096);
        return reached;
    }

    static void ExpectAll(const Reached& reached, bool trusted) {
        EXPECT_EQ(reached.probe, trusted);
        EXPECT_EQ(reached.fetch, trusted);
        EXPECT_EQ(reached.directory, trusted);
        EXPECT_EQ(reached.readAhead, trusted);
    }

    test::TempDir dir_;
    const std::string package_ = test::PatternBytes(256 * 1024);
    const test::TlsIdentity authority_ = test::MakeCertificateAuthority("Corvane Range Authority");
    const std::string bundle_ = dir_.Write("authority.pem", authority_.certificatePem);
    const std::string otherBundle_ =
        dir_.Write("other.pem", test::MakeCertificateAuthority("Someone Else").certificatePem);
};

TEST_F(RangeTrust, AServerOnlyTheExtraBundleTrustsIsReachedThroughTheBundle) {
    const auto server = Serve(authority_);
    const struct {
        const char* name;
        std::string extra;
        bool trusted;
    } cases[] = {
        {"the system store alone", "", false},
        {"with the bundle naming its authority", bundle_, true},
        {"with a bundle naming another authority", otherBundle_, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectAll(FetchAll(server->Url("/client.7z"), c.extra), c.trusted);
    }
}

// Runs `work` on a thread of its own that sees a certificate folder holding only `pem` as the
// system's store, through a mount namespace of that thread alone; "" when it ran, else why it
// could not.
std::string WithSystemStore(const std::string& pem, const std::function<void()>& work) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const std::filesystem::path file = info->cainfo != nullptr ? info->cainfo : "";
    if (file.empty() || !std::filesystem::is_directory(file.parent_path())) {
        return "libcurl names no system store file";
    }
    std::vector<std::string> folders = {file.parent_path().string()};
    if (info->capath != nullptr && info->capath != folders[0] &&
        std::filesystem::is_directory(info->capath)) {
        folders.emplace_back(info->capath);
    }
    test::TempDir store;
    store.Write(file.filename().string(), pem);
    std::string why;
    std::thread thread([&] {
        if (unshare(CLONE_NEWNS) != 0) {
            why = std::string("no mount namespace of our own: ") + std::strerror(errno);
            return;
        }
        // Nothing mounted below may reach the machine's own namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("mounts cannot be made private: ") + std::strerror(errno);
            return;
        }
        for (const std::string& folder : folders) {
            if (mount(store.path().c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                why = std::string("the store cannot be replaced: ") + std::strerror(errno);
                return;
            }
        }
        work();
    });
    thread.join();
    return why;
}

TEST_F(RangeTrust, AServerTheSystemStoreTrustsIsReachedWithOrWithoutABundle) {
    const auto server = Serve(authority_);
    const test::TlsIdentity stranger = test::MakeCertificateAuthority("Unknown Authority");
    const auto strangerServer = Serve(stranger);
    const struct {
        const char* name;
        std::string url;
        std::string extra;
        bool trusted;
    } cases[] = {
        {"the system store alone", server->Url("/client.7z"), "", true},
        // The bundle is added to the store, never put in its place.
        {"with a bundle naming another authority", server->Url("/client.7z"), otherBundle_, true},
        {"an authority neither names", strangerServer->Url("/client.7z"), otherBundle_, false},
    };
    std::vector<Reached> reached;
    const std::string why = WithSystemStore(authority_.certificatePem, [&] {
        for (const auto& c : cases) {
            reached.push_back(FetchAll(c.url, c.extra));
        }
    });
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(reached.size(), std::size(cases));
    for (std::size_t k = 0; k < reached.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        ExpectAll(reached[k], cases[k].trusted);
    }
}

}  // namespace
}  // namespace corvane
