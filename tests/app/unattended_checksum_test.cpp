// The document's checksum in the real program's unattended mode: a wrong package already in
// the download directory is checked, deleted and downloaded again; a checksum no source matches
// ends the run with the checksum failure and nothing installed; a first source whose bytes fail
// the check gives way to the backup source; a malformed checksum is named once on standard
// error and the job goes on without it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/unattended_fixture.h"
#include "tests/support/payload.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using test::kDocumentId;
using test::kPackageName;
using test::UnattendedTest;

class UnattendedChecksumTest : public UnattendedTest {
  protected:
    void UseDocumentWithChecksum(const std::string& checksum) {
        services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                              "/files/client.7z】\n主程序名称：【launch.sh】\n"
                                              "文件校验：【" +
                                              checksum + "】\n");
    }

    std::size_t PackageRequests() const {
        std::size_t count = 0;
        for (const auto& request : services.Requests()) {
            count += request.path == "/files/client.7z" ? 1 : 0;
        }
        return count;
    }

    // Lines of standard error that mention the checksum field.
    static std::size_t ChecksumLines(const std::string& err) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = err.find("the checksum \"", at)) != std::string::npos;
             ++at) {
            ++count;
        }
        return count;
    }
};

TEST_F(UnattendedChecksumTest, AWrongPackageOnDiskIsDownloadedAgain) {
    const std::string package = MakePackage("launch.sh");
    services.SetFile("client.7z", package);
    UseDocumentWithChecksum("sha-256=" + test::Sha256Hex(package));
    fs::create_directories(dir.path() / "下载");
    std::string wrong = package;
    wrong[wrong.size() / 2] ^= 0x20;
    std::ofstream(dir.path() / "下载" / kPackageName, std::ios::binary) << wrong;

    test::ProgramResult result = RunUnattended();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "\n");
    EXPECT_GE(PackageRequests(), 1u);
    EXPECT_TRUE(test::ReadFile(dir.path() / "下载" / kPackageName) == package);
    EXPECT_EQ(ChecksumLines(result.err), 0u) << result.err;
}

TEST_F(UnattendedChecksumTest, AChecksumNoDownloadMatchesInstallsNothing) {
    const std::string package = MakePackage("launch.sh");
    services.SetFile("client.7z", package);
    UseDocumentWithChecksum("sha-256=" + test::Sha256Hex(package + "x"));

    test::ProgramResult result = RunUnattended();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("unattended install failed: 安装包校验失败，请重试: "
                              "错误ID后8位：Document 提示：安装包校验失败，请重试"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir.path() / "安装" / "launch.sh"));
    EXPECT_FALSE(fs::exists(dir.path() / "下载" / kPackageName));
    EXPECT_FALSE(fs::exists(dir.File("mark")));
}

// The first source serves a package the checksum refuses: the engine's check fails it, the job
// moves to the second source, and its package is the one installed.
TEST_F(UnattendedChecksumTest, AFirstSourceFailingTheCheckGivesWayToTheSecond) {
    const std::string package = MakePackage("launch.sh");
    std::string wrong = package;
    wrong[wrong.size() / 2] ^= 0x20;
    services.SetFile("stale.7z", wrong);
    services.SetFile("client.7z", package);
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                          "/files/stale.7z】\n网盘名称2：【直连】\n分享地址2：【" +
                                          services.Origin() +
                                          "/files/client.7z】\n主程序名称：【launch.sh】\n"
                                          "提示删除安装包：【否】\n文件校验：【sha-256=" +
                                          test::Sha256Hex(package) + "】\n");

    const test::ProgramResult result = RunUnattended();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "\n");
    EXPECT_NE(result.out.find("corvane: 正在切换备用线路2\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("安装包校验失败"), std::string::npos) << result.err;
    // The wrong package was fetched first and whole; the one left is the publisher's.
    std::vector<std::string> downloads;
    for (const auto& request : services.Requests()) {
        if (request.path.rfind("/files/", 0) == 0 &&
            (downloads.empty() || downloads.back() != request.path)) {
            downloads.push_back(request.path);
        }
    }
    EXPECT_EQ(downloads, (std::vector<std::string>{"/files/stale.7z", "/files/client.7z"}));
    EXPECT_TRUE(test::ReadFile(dir.path() / "下载" / kPackageName) == package);
}

TEST_F(UnattendedChecksumTest, AMalformedChecksumIsNamedOnceAndIgnored) {
    const std::string package = MakePackage("launch.sh");
    services.SetFile("client.7z", package);
    UseDocumentWithChecksum("sha-384=" + std::string(96, 'a'));

    test::ProgramResult result = RunUnattended();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WaitForMark(), dir.File("安装") + "\n");
    EXPECT_EQ(ChecksumLines(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("corvane: the checksum \"sha-384="), std::string::npos) << result.err;
}

}  // namespace
}  // namespace corvane
