// An installation already in the install folder, met by the start button of a real window with
// the real engine: the package is first installed through the window as a user installs it,
// then the window is opened again (as the program is started again) against the server's
// current package. A current installation goes to the finished page without downloading; an
// outdated zip is updated in place, fetching only the changed entries.

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/installer/install_record.h"
#include "core/installer/package_directory.h"
#include "core/text/encoding.h"
#include "tests/support/archive_maker.h"
#include "tests/support/game_tree.h"
#include "tests/support/package_server.h"
#include "tests/support/payload.h"
#include "tests/ui/download_rig.h"
#include "ui/installer/install_flow.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PackageUpdateFlowTest : public test::DownloadRig {
  protected:
    void SetUp() override {
        DownloadRig::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        fs::create_directories(downloads);
        fs::create_directories(install);
        state.packageFileName = "pkg.zip";
        MakeVersions();
        Open();
    }

    // v2 changes one data file and the start script, drops one and adds one.
    void MakeVersions() {
        for (int i = 0; i < 12; ++i) {
            const std::string name = "data/part" + std::to_string(i) + ".bin";
            test::PutFile(v1, name, test::RandomBytes(256 << 10, i));
            if (i != 3 && i != 7) {
                test::PutFile(v2, name, test::RandomBytes(256 << 10, i));
            }
        }
        test::PutFile(v2, "data/part3.bin", test::RandomBytes(256 << 10, 333));
        test::PutFile(v2, "data/new/extra.bin", test::RandomBytes(100 << 10, 99));
        test::PutFile(v1, "game.sh", "#!/bin/sh\necho 1\n");
        test::PutFile(v2, "game.sh", "#!/bin/sh\necho 2\n");
        test::PutFile(v1, "readme.txt", "read me");
        test::PutFile(v2, "readme.txt", "read me");
        for (const fs::path& tree : {v1, v2}) {
            const fs::path out = work.path() / (tree.filename().string() + ".zip");
            ASSERT_TRUE(
                test::Run7zz({"a", "-bd", "-tzip", "-mx=1", out.string(), tree.string() + "/."}));
        }
    }
    std::string Package(const fs::path& tree) const {
        return test::ReadFile(work.path() / (tree.filename().string() + ".zip"));
    }

    // A new window with its flows, as a new start of the program makes them.
    void Open() {
        Reopen();
        state.probedPackage = {};
        installs = 0;
        UseDownloadDir(downloads);
        UseInstallFlow(install);
        window.第三步->是否自动安装->setChecked(true);
        MakeFlow(FlowOptions(test::kNoCheckMs));
    }

    void Serve(std::string payload, std::string etag, std::uint64_t bytesPerSecond = 0) {
        server = std::make_unique<test::PackageServer>(
            std::move(payload), "/pkg.zip",
            test::PackageServer::Options{.bytesPerSecond = bytesPerSecond,
                                         .etag = std::move(etag)});
        state.remote.shareAddress = server->Url();
    }

    // Presses start and turns the event loop until the finished page or a failure shows;
    // every status line on the way is kept.
    bool RunJob(std::chrono::seconds limit = 90s) {
        statuses.clear();
        PressStart();
        return test::WaitUntil(
            [&] {
                const QString status = window.第三步->标签EX10->text();
                if (statuses.empty() || statuses.back() != status) {
                    statuses.push_back(status);
                }
                return window.WizardPage() == 4 ||
                       status == QStringLiteral("安装失败了请手动解压吧") ||
                       !window.窗口EX2->编辑框EX2->isHidden();
            },
            limit);
    }

    // The status lines the last job showed and the failure panel's text, for a failure's
    // message.
    std::string Trail() const {
        std::string trail;
        for (const QString& status : statuses) {
            trail += status.toStdString() + " | ";
        }
        if (!window.窗口EX2->编辑框EX2->isHidden()) {
            trail += "panel: " + window.窗口EX2->编辑框EX2->toPlainText().toStdString();
        }
        return trail;
    }

    // v1 installed through the window, with the user's own file beside it afterwards.
    void InstallV1() {
        Serve(Package(v1), "\"v1\"");
        ASSERT_TRUE(RunJob()) << Trail();
        ASSERT_EQ(window.WizardPage(), 4) << Trail();
        ASSERT_EQ(window.windowTitle(), QStringLiteral("安装完成"));
        ASSERT_EQ(installs, 1);
        ASSERT_TRUE(fs::exists(RecordPath(install)));
        test::PutFile(install, "saves/user.sav", "the user's own");
    }

    InstallRecord Record() const {
        InstallRecord record;
        std::string error;
        EXPECT_EQ(LoadInstallRecord(install, record, error), RecordState::Loaded) << error;
        return record;
    }

    void ExpectFinished(const QString& status) {
        EXPECT_EQ(window.WizardPage(), 4);
        EXPECT_EQ(window.第四步->标签EX8->text(), status);
        EXPECT_EQ(window.windowTitle(), status);
        EXPECT_EQ(installs, 0);
        EXPECT_EQ(test::ReadFile(install / "saves/user.sav"), "the user's own");
    }

    test::TempDir files;
    test::TempDir work;
    fs::path downloads = files.path() / "downloads";
    fs::path install = files.path() / "install";
    fs::path v1 = work.path() / "v1";
    fs::path v2 = work.path() / "v2";
    std::unique_ptr<test::PackageServer> server;
    std::vector<QString> statuses;
};

// The document names the package's digest: the record alone tells the installation is current,
// and not one request goes to the server.
TEST_F(PackageUpdateFlowTest, ACurrentInstallationWithTheDocumentsDigestAsksTheServerNothing) {
    state.remote.fileChecksum = "sha-256=" + test::Sha256Hex(Package(v1));
    InstallV1();
    const auto installed = test::GameTree(install);
    Open();
    Serve(Package(v1), "\"v1\"");

    ASSERT_TRUE(RunJob()) << Trail();

    ExpectFinished(QStringLiteral("已是最新版本"));
    EXPECT_TRUE(server->RequestRanges().empty());
    EXPECT_EQ(server->BytesSent(), 0u);
    EXPECT_EQ(test::GameTree(install), installed);
}

// Without a digest, the first start after the installation reads the package's directory once
// (the whole download did not learn the server's ETag); from then on one request of one byte
// tells the installation is current.
TEST_F(PackageUpdateFlowTest, ACurrentInstallationWithoutADigestIsToldByTheServersIdentity) {
    InstallV1();
    const auto installed = test::GameTree(install);
    const std::string v1Bytes = Package(v1);
    PackageDirectory directory;
    std::string error;
    ASSERT_TRUE(ReadPackageDirectory(work.path() / "v1.zip", directory, error)) << error;
    // A zip's end header is looked for in its last 64 KiB.
    const std::uint64_t tail = std::min<std::uint64_t>(directory.directoryRanges.front().first,
                                                       v1Bytes.size() - 65536 - 22 - 20);

    Open();
    Serve(v1Bytes, "\"v1\"");
    ASSERT_TRUE(RunJob()) << Trail();
    ExpectFinished(QStringLiteral("已是最新版本"));
    for (const auto& [from, to] : server->RequestRanges()) {
        EXPECT_TRUE(to <= 32 || from >= tail)
            << "an entry's bytes were asked: " << from << "-" << to;
    }
    EXPECT_EQ(Record().package.etag, "\"v1\"");

    Open();
    Serve(v1Bytes, "\"v1\"");
    ASSERT_TRUE(RunJob()) << Trail();
    ExpectFinished(QStringLiteral("已是最新版本"));
    ASSERT_EQ(server->RequestRanges().size(), 1u);
    EXPECT_EQ(server->RequestRanges()[0], (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
    EXPECT_EQ(test::GameTree(install), installed);
}

// The server has v2: only the changed and new entries are fetched (with the directory), the
// tree becomes v2's byte for byte, the dropped file goes, the user's file stays, the package
// in the download folder is not touched, and the page says what the update costs.
TEST_F(PackageUpdateFlowTest, AnOutdatedZipIsUpdatedInPlaceWithOnlyItsChangedEntries) {
    InstallV1();
    const std::string v1Bytes = Package(v1);
    const std::string v2Bytes = Package(v2);
    PackageDirectory directory;
    std::string error;
    ASSERT_TRUE(ReadPackageDirectory(work.path() / "v2.zip", directory, error)) << error;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> planned;
    std::uint64_t changedBytes = 0;
    for (const PackageEntry& entry : directory.entries) {
        if (entry.path == "game.sh" || entry.path == "data/part3.bin" ||
            entry.path == "data/new/extra.bin") {
            planned.emplace_back(entry.localOffset, entry.spanEnd);
            changedBytes += entry.spanEnd - entry.localOffset;
        }
    }
    ASSERT_EQ(planned.size(), 3u);
    const std::uint64_t tail = std::min<std::uint64_t>(directory.directoryRanges.front().first,
                                                       v2Bytes.size() - 65536 - 22 - 20);

    Open();
    // Slow enough that the update's progress shows on the page.
    Serve(v2Bytes, "\"v2\"", 512 << 10);
    ASSERT_TRUE(RunJob()) << Trail();

    ExpectFinished(QStringLiteral("更新完成"));
    test::ExpectSameTree(test::GameTree(install), test::GameTree(v2));
    EXPECT_FALSE(fs::exists(install / "data/part7.bin"));
    EXPECT_FALSE(fs::exists(install / ".corvane/update"));
    EXPECT_EQ(test::ReadFile(downloads / "pkg.zip"), v1Bytes);
    const InstallRecord record = Record();
    EXPECT_EQ(record.package.etag, "\"v2\"");
    EXPECT_TRUE(VerifyInstallation(install, record, true).empty());

    // Every byte asked for is the directory's or a planned entry's, each of those once.
    std::uint64_t askedInPlan = 0;
    for (const auto& [from, to] : server->RequestRanges()) {
        const bool inPlan = std::any_of(planned.begin(), planned.end(), [&](const auto& range) {
            return from >= range.first && to <= range.second;
        });
        askedInPlan += inPlan ? to - from : 0;
        EXPECT_TRUE(to <= 32 || from >= tail || inPlan) << from << "-" << to;
    }
    EXPECT_EQ(askedInPlan, changedBytes);
    const bool costShown = std::any_of(statuses.begin(), statuses.end(), [](const QString& s) {
        return s.startsWith(QStringLiteral("正在更新：需下载 ")) &&
               s.contains(QStringLiteral(" / 完整安装包 "));
    });
    EXPECT_TRUE(costShown) << statuses.size() << " statuses";
}

}  // namespace
}  // namespace corvane
