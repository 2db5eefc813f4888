// The document's checksum on a real main window with the real engine and a loopback package
// server: the engine checks what it downloads, and a package already on disk is checked before
// it is installed. Wrong bytes are never installed.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "core/config/file_checksum.h"
#include "core/engine/engine_client.h"
#include "core/text/encoding.h"
#include "core/text/hex.h"
#include "tests/support/package_server.h"
#include "tests/support/payload.h"
#include "tests/ui/download_rig.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kMiB;
using test::Utf8;

const std::string kChecksumFailed = "安装包校验失败，请重试";

// The payload with one byte changed in its middle.
std::string Corrupted(std::string payload) {
    payload[payload.size() / 2] ^= 0x01;
    return payload;
}

std::string Digest(const std::string& bytes, const EVP_MD* method) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, method, nullptr);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

class PackageChecksumTest : public test::DownloadRig {
  protected:
    void SetUp() override {
        DownloadRig::SetUp();
        window.SetInstallPackage([this] {
            ++installs;
            installedBytes = test::ReadFile(PackagePath());
        });
    }

    void MakeFlow(int checkMs = 5000, int stallMs = 60000) {
        DownloadFlowOptions options = FlowOptions(checkMs, stallMs);
        options.switchingShown = [this](const Text& status) {
            switches.push_back(GbkToUtf8(status));
            // The task being left is still the engine's: how it ended is asked before it goes.
            Text gid = flow->Job().Gid();
            const StatusSnapshot left = QueryStatus(state.engine, gid);
            leftTasks.push_back(left.statusText + " " + left.errorText);
        };
        DownloadRig::MakeFlow(std::move(options));
    }

    // Waits for the end of the job: an installation or the failure display.
    void WaitForTheOutcome() {
        ASSERT_TRUE(test::WaitUntil([&] { return installs > 0 || FailureShown(); }, 60s))
            << Status() << " " << Detail();
    }

    std::string installedBytes;         // the package as it was when it went to the installation
    std::vector<std::string> switches;  // the status line at each move to another source
    std::vector<Text> leftTasks;        // the engine's state and error of each task left
};

// The engine digests the download at its end: a match completes and installs, a mismatch is the
// engine's checksum error, shown with our text, and the wrong bytes go.
struct EngineCase {
    const char* name;
    const char* algorithm;
    const EVP_MD* (*method)();
    bool upperCase;  // the publisher wrote the digits in upper case
    bool matches;
};

class EngineChecksumTest : public PackageChecksumTest,
                           public testing::WithParamInterface<EngineCase> {};

TEST_P(EngineChecksumTest, TheEngineChecksTheDownload) {
    const EngineCase& c = GetParam();
    const std::string payload = test::PatternBytes(6 * kMiB);
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 16 * kMiB});
    std::string hex = Digest(c.matches ? payload : Corrupted(payload), c.method());
    state.remote.fileChecksum = std::string(c.algorithm) + "=" + (c.upperCase ? Upper(hex) : hex);
    ASSERT_TRUE(ParseFileChecksum(state.remote.fileChecksum).has_value());
    state.remote.shareAddress = server.Url();
    MakeFlow();

    PressStart();
    WaitForTheOutcome();
    if (c.matches) {
        EXPECT_FALSE(FailureShown()) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
        EXPECT_EQ(installs, 1);
        EXPECT_TRUE(installedBytes == payload);
        EXPECT_FALSE(fs::exists(ControlPath()));
        return;
    }
    // The status line and the detail box with the identifier's end; the engine's error code 32
    // is the only way to these texts.
    EXPECT_EQ(Status(), kChecksumFailed);
    EXPECT_EQ(Utf8(window.窗口EX2->编辑框EX2->toPlainText()),
              "错误ID后8位：23456789\n提示：" + kChecksumFailed);
    EXPECT_FALSE(window.窗口EX2->编辑框EX2->isHidden());
    EXPECT_FALSE(window.窗口EX2->按钮EX1->isHidden());
    EXPECT_FALSE(window.时钟1->IsRunning());
    EXPECT_TRUE(opened.empty());
    // The whole package came, and none of it is left to install or resume.
    EXPECT_GE(server.BytesSent(), payload.size());
    ASSERT_TRUE(test::WaitUntil([&] { return !fs::exists(PackagePath()); }, 5s));
    EXPECT_FALSE(fs::exists(ControlPath()));
    WaitForTheEngineToLetGo();
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(fs::exists(PackagePath()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineChecksumTest,
    testing::Values(EngineCase{"Sha256Matches", "sha-256", EVP_sha256, false, true},
                    EngineCase{"Md5InUpperCaseMatches", "md5", EVP_md5, true, true},
                    EngineCase{"Sha512Matches", "sha-512", EVP_sha512, false, true},
                    EngineCase{"Sha256Mismatch", "sha-256", EVP_sha256, false, false},
                    EngineCase{"Sha1Mismatch", "sha-1", EVP_sha1, false, false}),
    [](const testing::TestParamInfo<EngineCase>& param) { return param.param.name; });

// A package already there without a control file is digested before it is installed, with the
// check on the status line and its percentage on the progress bar; the window goes on meanwhile.
TEST_F(PackageChecksumTest, AGoodPackageOnDiskIsCheckedThenInstalled) {
    const std::string payload = test::PatternBytes(48 * kMiB);
    std::ofstream(PackagePath(), std::ios::binary) << payload;
    state.remote.fileChecksum = "sha-256=" + Digest(payload, EVP_sha256());
    test::PackageServer server(payload, "/client.7z", {});
    state.remote.shareAddress = server.Url();
    MakeFlow();

    PressStart();
    // The click returns before the digest is made.
    EXPECT_EQ(window.WizardPage(), 3);
    EXPECT_EQ(Status(), "正在校验安装包");
    EXPECT_EQ(window.第三步->进度条EX1->value(), 0);
    EXPECT_EQ(installs, 0);
    // A second press while the check runs starts nothing.
    PressStart();
    std::set<int> shown;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            shown.insert(window.第三步->进度条EX1->value());
            return installs > 0;
        },
        30s));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(window.第三步->进度条EX1->value(), 100);
    EXPECT_EQ(Status(), "正在校验安装包");
    EXPECT_FALSE(FailureShown());
    // Nothing was downloaded, no task made, no timer started.
    EXPECT_EQ(server.BytesSent(), 0u);
    EXPECT_TRUE(server.RequestStarts().empty());
    EXPECT_TRUE(flow->Job().Gid().empty());
    EXPECT_FALSE(window.时钟1->IsRunning());
    // A second hand-over would follow at once; the job's test has the rest.
    test::Pump(300ms);
    EXPECT_EQ(installs, 1);
    std::cout << "progress values seen while checking " << payload.size() / kMiB
              << " MiB: " << shown.size() << "\n";
}

// A package on disk whose bytes are wrong (changed, or cut short) is deleted and downloaded
// again, and what is installed is the publisher's.
class CorruptedPackageTest : public PackageChecksumTest,
                             public testing::WithParamInterface<bool> {};

TEST_P(CorruptedPackageTest, IsDeletedAndDownloadedAgain) {
    const bool cutShort = GetParam();
    const std::string payload = test::PatternBytes(12 * kMiB);
    const std::string onDisk =
        cutShort ? payload.substr(0, payload.size() - 4096) : Corrupted(payload);
    std::ofstream(PackagePath(), std::ios::binary) << onDisk;
    state.remote.fileChecksum = "sha-256=" + Digest(payload, EVP_sha256());
    test::PackageServer server(payload, "/client.7z", {.bytesPerSecond = 16 * kMiB});
    state.remote.shareAddress = server.Url();
    MakeFlow();

    PressStart();
    EXPECT_EQ(Status(), "正在校验安装包");
    EXPECT_EQ(installs, 0);
    WaitForTheOutcome();
    ASSERT_FALSE(FailureShown()) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(installedBytes == payload);
    // Downloaded from its first byte: nothing of the wrong file was kept.
    const std::vector<std::uint64_t> starts = server.RequestStarts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), 0u);
    EXPECT_GE(server.BytesSent(), payload.size());
    EXPECT_FALSE(fs::exists(ControlPath()));
    EXPECT_FALSE(flow->Job().Gid().empty());
}

INSTANTIATE_TEST_SUITE_P(Corruption, CorruptedPackageTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "CutShort" : "ByteChanged";
                         });

// Without a usable checksum the package on disk goes to the installation at once, as it did
// before checksums existed.
TEST_F(PackageChecksumTest, AMalformedChecksumLeavesThePackageUnchecked) {
    std::ofstream(PackagePath(), std::ios::binary) << "finished";
    for (const char* field : {"", "sha-256=abc", "crc32=0a1b2c3d"}) {
        state.remote.fileChecksum = field;
        MakeFlow();
        const int before = installs;
        PressStart();
        EXPECT_EQ(installs, before + 1) << field;
        EXPECT_NE(Status(), "正在校验安装包") << field;
    }
    EXPECT_EQ(test::ReadFile(PackagePath()), "finished");
}

// The checksum with backup sources. A source whose bytes fail the engine's check gives way to
// the next, which downloads from its first byte; a checksum no source matches ends with the
// checksum failure after the last one, and leaves nothing a later start could take for a
// finished package.
class ChecksumFailoverTest : public PackageChecksumTest {
  protected:
    void UseSources(const test::PackageServer& first, const test::PackageServer& second) {
        state.remote.shareAddress = first.Url();
        state.remote.backupSources = {{2, "直连"_gbk, "", Utf8ToGbk(second.Url())}};
    }

    static Text ChecksumError() { return "error "_gbk + ErrorCodeText(kChecksumErrorCode); }

    const std::string payload = test::PatternBytes(4 * kMiB);
    const std::string sha256 = "sha-256=" + Digest(payload, EVP_sha256());
};

TEST_F(ChecksumFailoverTest, OnlyTheSecondSourceMatches) {
    test::PackageServer wrong(Corrupted(payload), "/client.7z", {.bytesPerSecond = 16 * kMiB});
    test::PackageServer right(payload, "/client.7z", {.bytesPerSecond = 16 * kMiB});
    state.remote.fileChecksum = sha256;
    UseSources(wrong, right);
    MakeFlow();

    PressStart();
    WaitForTheOutcome();
    ASSERT_FALSE(FailureShown()) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
    // The first download ran to its end and the engine's check refused it.
    EXPECT_EQ(switches, std::vector<std::string>{"正在切换备用线路2"});
    EXPECT_EQ(leftTasks, std::vector<Text>{ChecksumError()});
    EXPECT_GE(wrong.BytesSent(), payload.size());
    // The second source's package came whole, from its first byte: nothing of the wrong bytes
    // was resumed.
    const std::vector<std::uint64_t> starts = right.RequestStarts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), 0u);
    EXPECT_GE(right.BytesSent(), payload.size());
    // Only the publisher's bytes were installed, once.
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(Digest(installedBytes, EVP_sha256()), Digest(payload, EVP_sha256()));
    EXPECT_EQ(Digest(test::ReadFile(PackagePath()), EVP_sha256()), Digest(payload, EVP_sha256()));
    EXPECT_FALSE(fs::exists(ControlPath()));
    EXPECT_TRUE(opened.empty());
}

TEST_F(ChecksumFailoverTest, NoSourceMatches) {
    test::PackageServer first(Corrupted(payload), "/client.7z", {.bytesPerSecond = 16 * kMiB});
    test::PackageServer second(payload.substr(0, payload.size() - 512) + std::string(512, 'x'),
                               "/client.7z", {.bytesPerSecond = 16 * kMiB});
    state.remote.fileChecksum = sha256;
    UseSources(first, second);
    MakeFlow();

    // A later start (the failure display's retry) finds no package that passes for finished:
    // it downloads from the first source again and fails the same way.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        window.窗口EX2->hide();
        switches.clear();
        leftTasks.clear();
        const std::size_t firstRequests = first.RequestStarts().size();
        PressStart();
        WaitForTheOutcome();
        ASSERT_TRUE(FailureShown());
        EXPECT_EQ(switches, std::vector<std::string>{"正在切换备用线路2"});
        EXPECT_EQ(leftTasks, std::vector<Text>{ChecksumError()});
        EXPECT_GT(first.RequestStarts().size(), firstRequests);
        EXPECT_GE(second.BytesSent(), payload.size() * start);
        EXPECT_EQ(Status(), kChecksumFailed);
        EXPECT_EQ(Utf8(window.窗口EX2->编辑框EX2->toPlainText()),
                  "错误ID后8位：23456789\n提示：" + kChecksumFailed);
        EXPECT_FALSE(window.时钟1->IsRunning());
        ASSERT_TRUE(test::WaitUntil([&] { return !fs::exists(PackagePath()); }, 5s));
        EXPECT_FALSE(fs::exists(ControlPath()));
        WaitForTheEngineToLetGo();
        EXPECT_EQ(installs, 0);
        EXPECT_FALSE(fs::exists(PackagePath()));
    }
    EXPECT_TRUE(opened.empty());
}

// The first source stalls halfway, its bytes wrong, and the second source of the same size
// resumes the partial package: the engine's check refuses the whole. The second source, not yet
// shown wrong, gets the download again from its first byte, and its package is installed.
TEST_F(ChecksumFailoverTest, WrongBytesResumedFromAnEarlierSourceAreFetchedAgain) {
    const std::string right = test::PatternBytes(8 * kMiB);
    std::string wrongBytes = right;
    wrongBytes[kMiB] ^= 0x01;
    test::PackageServer stalling(wrongBytes, "/client.7z", {.bytesPerSecond = 2 * kMiB});
    stalling.FaultAt(4 * kMiB, test::PackageServer::Fault::Stall);
    test::PackageServer server(right, "/client.7z", {.bytesPerSecond = 4 * kMiB});
    state.remote.fileChecksum = "sha-256=" + Digest(right, EVP_sha256());
    UseSources(stalling, server);
    MakeFlow(1000, 1500);

    PressStart();
    WaitForTheOutcome();
    ASSERT_FALSE(FailureShown()) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
    EXPECT_EQ(switches, std::vector<std::string>{"正在切换备用线路2"});
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(Digest(installedBytes, EVP_sha256()), Digest(right, EVP_sha256()));
    // The second source was asked for the rest of the partial package (after the engine's first
    // look at the package from its start), then for all of it.
    const std::vector<std::uint64_t> starts = server.RequestStarts();
    const auto resumed =
        std::find_if(starts.begin(), starts.end(), [](std::uint64_t at) { return at > 0; });
    ASSERT_NE(resumed, starts.end());
    EXPECT_NE(std::find(resumed, starts.end(), 0u), starts.end());
    EXPECT_GE(server.BytesSent(), right.size() * 3 / 2);
    EXPECT_FALSE(fs::exists(ControlPath()));
    stalling.Return();
}

// A corrupted package already there is deleted and downloaded again from the document's first
// source; the backup is never asked.
TEST_F(ChecksumFailoverTest, ACorruptedPackageOnDiskComesAgainFromTheFirstSource) {
    std::ofstream(PackagePath(), std::ios::binary) << Corrupted(payload);
    test::PackageServer first(payload, "/client.7z", {.bytesPerSecond = 16 * kMiB});
    test::PackageServer backup(payload, "/client.7z", {.bytesPerSecond = 16 * kMiB});
    state.remote.fileChecksum = sha256;
    UseSources(first, backup);
    MakeFlow();

    PressStart();
    EXPECT_EQ(Status(), "正在校验安装包");
    WaitForTheOutcome();
    ASSERT_FALSE(FailureShown()) << Utf8(window.窗口EX2->编辑框EX2->toPlainText());
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(installedBytes == payload);
    const std::vector<std::uint64_t> starts = first.RequestStarts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), 0u);
    EXPECT_GE(first.BytesSent(), payload.size());
    EXPECT_TRUE(backup.RequestStarts().empty());
    EXPECT_TRUE(switches.empty());
    EXPECT_FALSE(fs::exists(ControlPath()));
}

}  // namespace
}  // namespace corvane
