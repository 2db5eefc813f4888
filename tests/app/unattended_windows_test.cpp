// A Windows game installed and started by the real program, unattended, through the real Wine:
// the probe program of ours reports what it met (its codepage, the Chinese font names' glyphs,
// a save file named in GBK), in its own prefix under the data folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "core/game/wine_prefix.h"
#include "tests/app/unattended_fixture.h"
#include "tests/support/archive_maker.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kDocumentId;
using test::UnattendedTest;

// The probe's report: key=value lines.
std::map<std::string, std::string> ReadReport(const fs::path& file) {
    std::map<std::string, std::string> report;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            report[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return report;
}

// The report of a probe the run left playing: the game outlives the run, and on a busy machine
// Wine may still be starting it when the run ends. The report appears whole (it is renamed
// into place), so its file's arrival is waited for, within a bound.
std::map<std::string, std::string> AwaitReport(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    return ReadReport(file);
}

class UnattendedWindowsTest : public UnattendedTest {
  protected:
    void SetUp() override {
        UnattendedTest::SetUp();
        const fs::path tree = dir.path() / "windows-tree";
        fs::create_directories(tree / "game");
        fs::copy_file(CORVANE_WINDOWS_PROBE, tree / "game" / "game.exe");
        std::ofstream(tree / "game" / "data.pak") << std::string(100000, 'p');
        const std::string archive = dir.File("windows.7z");
        ASSERT_TRUE(test::Run7zz({"a", "-t7z", "-bd", "-bso0", archive, tree.string() + "/."}));
        services.SetFile("client.7z", test::ReadFile(archive));
        services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + services.Origin() +
                                              "/files/client.7z】\n主程序名称：【game.exe】\n"
                                              "文件夹名称：【game】\n提示删除安装包：【否】\n");
    }

    void TearDown() override {
        // Wine's server for the prefix ends a moment after the game: it is waited for, so the
        // folder goes only once nothing of ours writes into it.
        if (fs::exists(Prefix())) {
            test::RunProgram({"wineserver", "-w"}, {{"WINEPREFIX", Prefix()}}, 60s);
        }
    }

    std::string Prefix() const {
        return GamePrefixPath(DataFolder().string() + "/", dir.File("安装") + "/");
    }
    fs::path Game() const { return dir.path() / "安装" / "game"; }
};

TEST_F(UnattendedWindowsTest, AWindowsGamePlaysInItsOwnChinesePrefix) {
    test::ProgramResult result = RunUnattended({}, {}, false);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("started " + Game().string() + "/game.exe"), std::string::npos)
        << result.out;

    const auto report = AwaitReport(Game() / "corvane-probe.txt");
    ASSERT_EQ(report.count("started"), 1u) << "the probe did not run";
    EXPECT_EQ(report.at("codepage"), "936");
    for (const char* face : {"simsun", "nsimsun", "simhei", "yahei", "songti", "xinsongti", "heiti",
                             "weiruanyahei", "shelldlg", "shelldlg2"}) {
        EXPECT_EQ(report.at(std::string("glyphs.") + face), "yes") << face;
    }
    EXPECT_EQ(report.at("savefile"), "created");
    EXPECT_TRUE(fs::exists(Game() / "存档.txt"));
    // The prefix is the game's own, under the data folder, and its fonts went into it.
    EXPECT_EQ(Prefix().find(DataFolder().string() + "/prefixes/"), 0u) << Prefix();
    EXPECT_TRUE(fs::exists(Prefix() + "drive_c/windows"));
    const PrefixInspection prefix = InspectPrefix(Prefix());
    EXPECT_EQ(prefix.state, PrefixState::Ready);
    EXPECT_EQ(prefix.marker.locale, "zh_CN");
    ASSERT_FALSE(prefix.marker.font.empty());
    test::RunProgram({"wineserver", "-w"}, {{"WINEPREFIX", Prefix()}}, 60s);
    EXPECT_NE(
        test::ReadFile(Prefix() + "user.reg").find("\"SimSun\"=\"" + prefix.marker.font + "\""),
        std::string::npos);
    const std::string log = test::ReadFile(DataFolder() / "logs" / "game.log");
    EXPECT_NE(log.find("making the prefix"), std::string::npos) << log;

    // A second start finds the game current and its prefix made: it only starts the game.
    struct stat made {};
    ASSERT_EQ(stat((Prefix() + "system.reg").c_str(), &made), 0);
    fs::remove(Game() / "corvane-probe.txt");
    test::ProgramResult again = RunUnattended({}, {}, false);
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    const auto second = AwaitReport(Game() / "corvane-probe.txt");
    ASSERT_EQ(second.count("codepage"), 1u) << "the probe did not run again";
    EXPECT_EQ(second.at("codepage"), "936");
    struct stat kept {};
    ASSERT_EQ(stat((Prefix() + "system.reg").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, made.st_ino);
    const std::string later = test::ReadFile(DataFolder() / "logs" / "game.log");
    EXPECT_EQ(later.find("making the prefix", later.find("making the prefix") + 1),
              std::string::npos)
        << later;
}

// Without any runner the run ends naming what to install, and nothing is started.
TEST_F(UnattendedWindowsTest, WithoutWineTheRunSaysWhatToInstall) {
    // A PATH with 7-Zip's program alone, which the installation may use.
    fs::create_directories(dir.path() / "bin");
    fs::create_symlink("/usr/bin/7zz", dir.path() / "bin" / "7zz");
    test::ProgramResult result = RunUnattended({}, {{"PATH", dir.File("bin")}}, true);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("Windows programs need Wine, which is not installed: sudo apt "
                              "install wine"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(Game() / "corvane-probe.txt"));
    EXPECT_FALSE(fs::exists(Prefix()));
    EXPECT_TRUE(fs::exists(dir.path() / "pictures" / "failed.png"));
}

}  // namespace
}  // namespace corvane
