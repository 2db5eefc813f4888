#include "tests/app/unattended_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/support/archive_maker.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

}  // namespace

void UnattendedTest::SetUp() {
    ASSERT_TRUE(services.Start());
    WriteSettings();
}

void UnattendedTest::UseDocument(const std::string& address) {
    services.SetDocument(kDocumentId, "网盘名称：【直连】\n分享地址：【" + address +
                                          "】\n主程序名称：【launch.sh】\n");
}

ProgramResult UnattendedTest::RunWindow(std::chrono::milliseconds limit) {
    return RunProgram({CORVANE_EXECUTABLE},
                      {{"CORVANE_SETTINGS", settingsFile},
                       {"XDG_DATA_HOME", dir.File("home")},
                       {"QT_QPA_PLATFORM", "offscreen"}},
                      limit);
}

void UnattendedTest::WriteSettings(const std::string& extra) {
    settingsFile = dir.Write(
        "settings.ini", "docs.tencent=" + services.Origin() +
                            "\nnet.ipLookup=\nnet.timeServer=" + services.Origin() + "/\n" + extra);
}

// The tree isn't emptied first, so files a test has already put under dir/tree are packed too; the
// killed-engine test adds its noise that way.
std::string UnattendedTest::MakePackage(const std::string& programPath) {
    const fs::path tree = dir.path() / "tree";
    fs::create_directories((tree / programPath).parent_path());
    const std::string program = (tree / programPath).string();
    // The mark holds the script's working directory, which lets tests compare it with the install
    // directory plus a newline.
    std::ofstream(program) << "#!/bin/sh\npwd > \"$CORVANE_TEST_MARK\"\n";
    chmod(program.c_str(), 0755);
    std::ofstream(tree / "data.bin") << std::string(300000, 'd');
    const std::string archive = dir.File("package.7z");
    // The trailing "/." packs the tree's contents without the "tree" folder, so "launch.sh" lands
    // at the archive's root.
    EXPECT_TRUE(Run7zz({"a", "-t7z", "-bd", "-bso0", archive, tree.string() + "/."}));
    return ReadFile(archive);
}

ProgramResult UnattendedTest::RunUnattended(
    std::vector<std::string> extra, const std::map<std::string, std::optional<std::string>>& env,
    bool pictures, const std::function<void(int pid)>& started) {
    std::vector<std::string> argv = {CORVANE_EXECUTABLE, "--unattended",  "--download-dir",
                                     dir.File("下载"),   "--install-dir", dir.File("安装")};
    if (pictures) {
        argv.insert(argv.end(), {"--screenshots", dir.File("pictures")});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::map<std::string, std::optional<std::string>> environment = {
        {"CORVANE_SETTINGS", settingsFile},      {"XDG_DATA_HOME", dir.File("home")},
        {"CORVANE_TEST_MARK", dir.File("mark")}, {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},       {"QT_QPA_PLATFORM", std::nullopt}};
    // Applied last, so a test's value replaces a default of the same name.
    for (const auto& [name, value] : env) {
        environment[name] = value;
    }
    return RunProgram(argv, environment, 150s, started);
}

std::string UnattendedTest::WaitForMark() {
    // Polls for at most 100 × 50 ms, about five seconds.
    for (int i = 0; i < 100 && !fs::exists(dir.File("mark")); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    // The shell's redirection creates the mark before pwd writes to it; without this pause the
    // read could find it empty.
    std::this_thread::sleep_for(50ms);
    return ReadFile(dir.File("mark"));
}

}  // namespace corvane::test
