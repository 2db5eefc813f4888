// A game's start with stand-ins for the runners (small scripts that record how they were
// called): which commands a first and a later start run, in which prefix and environment, and
// what a start that fails at once reports. The real Wine is the unattended tests' part.

#include "core/game/game_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/game/wine_prefix.h"
#include "core/text/encoding.h"
#include "tests/support/script_file.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first bytes of a 64-bit (or 32-bit) Windows program: all the start reads of it.
std::string WindowsProgram(bool wide = true) {
    // Offsets follow the PE format: the byte at 0x3C points to the signature at 0x80, the machine
    // follows at 0x84 (0x8664 or 0x014C, low byte first), and the optional header at 0x98 opens
    // with 0x020B or 0x010B. Machine and magic must change together for the two widths to stay
    // consistent.
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = '\x80';
    // The length is given because a plain literal would end at its first zero byte and leave the
    // signature two bytes short.
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    bytes[0x84] = wide ? '\x64' : '\x4C';
    bytes[0x85] = wide ? '\x86' : '\x01';
    bytes[0x94] = '\xF0';
    bytes[0x96] = '\x22';
    bytes[0x98] = wide ? '\x0B' : '\x0B';
    bytes[0x99] = wide ? '\x02' : '\x01';
    return bytes;
}

class GameStartTest : public testing::Test {
  protected:
    void SetUp() override {
        game = dir.File("games/Brightmoor");
        fs::create_directories(game);
        // A runner that records each call (its arguments and the variables a prefix needs) and
        // plays Wine's part: wineboot makes the prefix's registry, regedit takes its file.
        WriteRunner("wine", "exit 0\n");
        test::WriteScript(dir.File("bin/wineserver"),
                          "echo \"wineserver $*\" >> '" + Calls() + "'\n");
    }

    std::string Calls() const { return dir.File("calls.txt"); }

    // The stand-in runner `name` in dir/bin; `game` is what it does when asked to run a game.
    void WriteRunner(const std::string& name, const std::string& gameBody) {
        // The call is recorded before anything else, so a failing call shows too. Both wineboot
        // and regedit exit inside the case, so the game's body is reached only by other commands.
        // wineboot touches system.reg before it exits with BOOT_EXIT (0 unless set), and regedit
        // reads its third argument as UTF-16 and appends it to user.reg. Writing a name again
        // replaces that runner.
        test::WriteScript(
            dir.File("bin/" + name),
            "printf '%s\\n' \"$* | prefix=$WINEPREFIX lang=$LANG locpath=$LOCPATH "
            "proton=$PROTONPATH dlls=$WINEDLLOVERRIDES\" >> '" +
                Calls() +
                "'\n"
                "case \"$1\" in\n"
                "  wineboot) mkdir -p \"$WINEPREFIX/drive_c\" && touch \"$WINEPREFIX/system.reg\"; "
                "exit ${BOOT_EXIT:-0} ;;\n"
                "  regedit) iconv -f UTF-16 -t UTF-8 \"$3\" >> \"$WINEPREFIX/user.reg\"; exit 0 "
                ";;\n"
                "esac\n" +
                gameBody);
    }

    // Paths go in as GBK, while the test's own strings and the file system calls here use UTF-8.
    // The callbacks hold this fixture, so a request must not outlive its test.
    GameStartRequest Request(const std::string& program, const std::string& setting = "") {
        GameStartRequest request;
        request.program = Utf8ToGbk(game + "/" + program);
        request.programName = Utf8ToGbk(program);
        request.workDir = Utf8ToGbk(game + "/");
        request.installDir = Utf8ToGbk(game + "/");
        request.dataFolder = Utf8ToGbk(dir.File("data") + "/");
        request.runners.setting = setting;
        request.runners.protonPath = "/opt/GE-Proton";
        request.runners.findOnPath = [this](std::string_view name) {
            const std::string path = dir.File("bin/" + std::string(name));
            return fs::exists(path) ? path : std::string();
        };
        request.runners.executable = [](const std::string& path) { return fs::exists(path); };
        // Most cases leave the locale alone: compiling one takes seconds.
        request.localeSetting = "none";
        // Notes and statuses pile up over all the starts of a test; one that checks a later start
        // alone has to clear them first.
        request.note = [this](const std::string& line) { notes += line + "\n"; };
        request.status = [this](const Text& status) { statuses += GbkToUtf8(status) + "\n"; };
        request.watch = 5s;
        return request;
    }

    // Computed from the same two folders the request passes, with their closing slashes, so that
    // both sides arrive at one path. The result ends in a slash too: tests append file names to it
    // directly.
    std::string Prefix() const { return GamePrefixPath(dir.File("data") + "/", game + "/"); }

    test::TempDir dir;
    std::string game;
    std::string notes;
    std::string statuses;
};

TEST_F(GameStartTest, AFirstStartMakesThePrefixAndALaterOneUsesIt) {
    dir.Write("games/Brightmoor/game.exe", WindowsProgram());
    GameStartRequest request = Request("game.exe");
    request.localeSetting = "zh_CN";
    GameStartOutcome first = StartGame(request);
    ASSERT_TRUE(first.started) << first.failure.reason << "\n" << notes;
    EXPECT_TRUE(first.prefixMade);
    EXPECT_EQ(first.kind, ProgramKind::Windows64);
    EXPECT_EQ(GbkToUtf8(first.prefix), Prefix());
    EXPECT_EQ(Prefix().find(dir.File("data") + "/prefixes/"), 0u) << Prefix();
    EXPECT_NE(statuses.find("正在准备运行环境，首次启动需要一些时间"), std::string::npos)
        << statuses;

    const std::string calls = test::ReadFile(Calls());
    // Because it begins with the separator, a match also shows that nothing follows the expected
    // arguments, and that the call had the right prefix and language.
    const std::string prefixed = " | prefix=" + Prefix() + " lang=zh_CN.UTF-8";
    const auto boot = calls.find("wineboot --init" + prefixed);
    // A missing font import is caught without a check of its own: its position would be npos,
    // which cannot come before the run.
    const auto fonts = calls.find("regedit /S " + Prefix() + "corvane-fonts.reg" + prefixed);
    const auto run = calls.find(game + "/game.exe" + prefixed);
    ASSERT_NE(boot, std::string::npos) << calls;
    ASSERT_NE(run, std::string::npos) << calls;
    EXPECT_LT(boot, run) << calls;
    // The prefix is marked made once its font names are written.
    const PrefixInspection made = InspectPrefix(Prefix());
    EXPECT_EQ(made.state, PrefixState::Ready);
    EXPECT_EQ(made.marker.locale, "zh_CN");
    EXPECT_FALSE(made.marker.font.empty());
    EXPECT_LT(boot, fonts) << calls;
    EXPECT_LT(fonts, run) << calls;
    // Nothing waits for Wine's server before the game: it writes the registry when it ends.
    EXPECT_EQ(calls.find("wineserver"), std::string::npos) << calls;
    // The installers of .NET and of the web engine are kept from asking.
    EXPECT_NE(calls.find("dlls=mscoree,mshtml=", boot), std::string::npos) << calls;
    // The search starts at the game's own line, so the override seen in the earlier wineboot call
    // does not count: it must not reach the game.
    EXPECT_EQ(calls.find("dlls=mscoree", run), std::string::npos) << calls;

    // With the record gone, whatever the second start writes is its own, and the checks for absent
    // wineboot and regedit calls mean something.
    fs::remove(Calls());
    statuses.clear();
    GameStartOutcome later = StartGame(request);
    ASSERT_TRUE(later.started) << later.failure.reason;
    EXPECT_FALSE(later.prefixMade);
    const std::string again = test::ReadFile(Calls());
    EXPECT_EQ(again.find("wineboot"), std::string::npos) << again;
    EXPECT_EQ(again.find("regedit"), std::string::npos) << again;
    EXPECT_NE(again.find(game + "/game.exe" + prefixed), std::string::npos) << again;
    EXPECT_EQ(statuses.find("正在准备运行环境"), std::string::npos) << statuses;
}

TEST_F(GameStartTest, APrefixLeftHalfMadeIsMadeAgain) {
    dir.Write("games/Brightmoor/game.exe", WindowsProgram());
    // A folder with drive_c but neither a registry nor a marker stands for a first start that was
    // cut short.
    fs::create_directories(Prefix() + "drive_c");
    // Write takes a path relative to the temporary folder, so that folder and the slash after it
    // are cut off the prefix. The file is a tracer: it would survive if the new prefix were made
    // on top of the old one instead of in its place.
    dir.Write(Prefix().substr(dir.path().string().size() + 1) + "left-over", "by a kill");
    GameStartOutcome outcome = StartGame(Request("game.exe"));
    ASSERT_TRUE(outcome.started) << outcome.failure.reason;
    EXPECT_TRUE(outcome.prefixMade);
    EXPECT_FALSE(fs::exists(Prefix() + "left-over"));
    EXPECT_EQ(InspectPrefix(Prefix()).state, PrefixState::Ready);
}

TEST_F(GameStartTest, AFontThatHasGoneIsReplacedWithoutMakingThePrefixAgain) {
    dir.Write("games/Brightmoor/game.exe", WindowsProgram());
    fs::create_directories(Prefix());
    // The registry has to be there: a marked prefix without one is made again from the start, and
    // the test would no longer be about the font.
    std::ofstream(Prefix() + "system.reg") << "WINE REGISTRY Version 2\n";
    ASSERT_TRUE(WritePrefixMarker(Prefix(), {"zh_CN", "A Font That Was Removed"}));
    GameStartRequest request = Request("game.exe");
    request.localeSetting = "zh_CN";
    GameStartOutcome outcome = StartGame(request);
    ASSERT_TRUE(outcome.started) << outcome.failure.reason;
    EXPECT_FALSE(outcome.prefixMade);
    const std::string calls = test::ReadFile(Calls());
    EXPECT_EQ(calls.find("wineboot"), std::string::npos) << calls;
    const PrefixMarker marker = InspectPrefix(Prefix()).marker;
    EXPECT_NE(marker.font, "A Font That Was Removed");
    EXPECT_FALSE(marker.font.empty());
    EXPECT_NE(calls.find("regedit /S"), std::string::npos) << calls;
}

// What a marker says is checked against the disk: Wine writes the registry only when its
// server ends.
TEST_F(GameStartTest, AMarkedPrefixIsCheckedAgainstWhatWineWrote) {
    dir.Write("games/Brightmoor/game.exe", WindowsProgram());
    GameStartRequest request = Request("game.exe");
    request.localeSetting = "zh_CN";
    ASSERT_TRUE(StartGame(request).started);
    const std::string family = InspectPrefix(Prefix()).marker.font;
    ASSERT_FALSE(family.empty());

    // The import never reached the registry: it is made again, the prefix kept.
    fs::remove(Prefix() + "user.reg");
    fs::remove(Calls());
    GameStartOutcome again = StartGame(request);
    ASSERT_TRUE(again.started) << again.failure.reason;
    EXPECT_FALSE(again.prefixMade);
    std::string calls = test::ReadFile(Calls());
    EXPECT_EQ(calls.find("wineboot"), std::string::npos) << calls;
    EXPECT_NE(calls.find("regedit /S"), std::string::npos) << calls;

    // No registry on disk: its server is waited for first, and as it still writes none the
    // prefix was never whole, and is made again.
    fs::remove(Prefix() + "system.reg");
    fs::remove(Calls());
    GameStartOutcome remade = StartGame(request);
    ASSERT_TRUE(remade.started) << remade.failure.reason;
    EXPECT_TRUE(remade.prefixMade);
    calls = test::ReadFile(Calls());
    const auto wait = calls.find("wineserver -w");
    ASSERT_NE(wait, std::string::npos) << calls;
    EXPECT_LT(wait, calls.find("wineboot --init")) << calls;
}

TEST_F(GameStartTest, UmuRunGetsItsProtonAndMakesThePrefixItself) {
    WriteRunner("umu-run", "exit 0\n");
    dir.Write("games/Brightmoor/game.exe", WindowsProgram());
    GameStartRequest request = Request("game.exe");
    request.localeSetting = "zh_CN";
    GameStartOutcome outcome = StartGame(request);
    ASSERT_TRUE(outcome.started) << outcome.failure.reason;
    const std::string calls = test::ReadFile(Calls());
    const auto run = calls.find(game + "/game.exe | prefix=" + Prefix() + " lang=zh_CN.UTF-8");
    ASSERT_NE(run, std::string::npos) << calls;
    // Cutting out the game's own line keeps a Proton path recorded by another call from satisfying
    // the check.
    const std::string line = calls.substr(run, calls.find('\n', run) - run);
    EXPECT_NE(line.find(" proton=/opt/GE-Proton"), std::string::npos) << line;
    // Wine's server is not umu-run's to wait for.
    EXPECT_EQ(calls.find("wineserver"), std::string::npos) << calls;
}

TEST_F(GameStartTest, ABatchFileRunsThroughWinesCommandInterpreter) {
    dir.Write("games/Brightmoor/start.bat", "@echo off\r\ngame.exe\r\n");
    GameStartOutcome outcome = StartGame(Request("start.bat"));
    ASSERT_TRUE(outcome.started) << outcome.failure.reason;
    // Wine maps drive Z: to the root of the file system, so /a/b/start.bat becomes
    // Z:\a\b\start.bat. The separator in the search below shows that nothing follows the path.
    std::string windowsPath = "Z:" + game + "/start.bat";
    for (char& c : windowsPath) {
        c = c == '/' ? '\\' : c;
    }
    EXPECT_NE(test::ReadFile(Calls()).find("cmd /c " + windowsPath + " |"), std::string::npos)
        << test::ReadFile(Calls());
}

TEST_F(GameStartTest, AStartThatEndsAtOnceIsReportedWithItsCause) {
    WriteRunner("wine",
                "echo 'fixme:heap:HeapSetInformation nothing' >&2\n"
                "echo '0024:err:module:import_dll Library d3dx9_43.dll (which is needed by "
                "L\"Z:\\\\game.exe\") not found' >&2\n"
                "exit 53\n");
    dir.Write("games/Brightmoor/game.exe", WindowsProgram());
    GameStartOutcome outcome = StartGame(Request("game.exe"));
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(GbkToUtf8(outcome.failure.message), "游戏启动失败：程序立即退出（退出代码 53）");
    EXPECT_EQ(outcome.failure.reason, "the game ended at once with exit code 53");
    EXPECT_NE(outcome.cause.find("Library d3dx9_43.dll"), std::string::npos) << outcome.cause;
    EXPECT_EQ(outcome.cause.find("fixme"), std::string::npos) << outcome.cause;
    // The whole of it stays in the game's log.
    const std::string log = test::ReadFile(dir.File("data/logs/game.log"));
    EXPECT_NE(log.find("err:module:import_dll"), std::string::npos) << log;
    EXPECT_NE(notes.find("not started: the game ended at once"), std::string::npos) << notes;
}

TEST_F(GameStartTest, APrefixThatCannotBeMadeIsNotUsed) {
    test::ScopedEnv fail("BOOT_EXIT", "1");
    dir.Write("games/Brightmoor/game.exe", WindowsProgram());
    GameStartOutcome outcome = StartGame(Request("game.exe"));
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(GbkToUtf8(outcome.failure.message), "准备运行环境失败");
    EXPECT_EQ(test::ReadFile(Calls()).find("game.exe |"), std::string::npos);
    EXPECT_NE(InspectPrefix(Prefix()).state, PrefixState::Ready);
}

// What the player is told instead of a silent close.
TEST_F(GameStartTest, WhatCannotStartIsNamed) {
    dir.Write("games/Brightmoor/game.exe", WindowsProgram());
    dir.Write("games/Brightmoor/old.exe", WindowsProgram(false));
    dir.Write("games/Brightmoor/notes.exe", "just text");
    // A Wine of the 64-bit half alone, as Debian has it without wine32.
    dir.Write("wine64only/bin/wine", "#!/bin/sh\n");
    dir.Write("wine64only/lib/wine/wine64", "");
    fs::permissions(dir.File("wine64only/bin/wine"), fs::perms::owner_all);
    // An empty message marks the case whose text holds the temporary path; the loop builds it from
    // the setting.
    struct Case {
        const char* program;
        std::string setting;
        const char* message;
    };
    const Case cases[] = {
        {"missing.exe", "", "找不到游戏程序：missing.exe"},
        {"notes.exe", "", "无法识别游戏程序的类型：notes.exe"},
        {"game.exe", "umu", "运行此游戏需要 umu-run：请先安装 umu-launcher"},
        {"game.exe", dir.File("gone/wine"), ""},
        {"old.exe", dir.File("wine64only/bin/wine"),
         "运行32位游戏需要32位 Wine：sudo dpkg --add-architecture i386 && sudo apt update && "
         "sudo apt install wine32:i386"},
    };
    for (const Case& c : cases) {
        GameStartOutcome outcome = StartGame(Request(c.program, c.setting));
        EXPECT_FALSE(outcome.started) << c.program;
        const std::string message = GbkToUtf8(outcome.failure.message);
        if (*c.message != '\0') {
            EXPECT_EQ(message, c.message) << c.program;
        } else {
            EXPECT_EQ(message, "找不到设置的运行程序：" + c.setting);
        }
        EXPECT_FALSE(outcome.failure.reason.empty()) << c.program;
    }
    // No case got as far as a recording runner: each was refused before even a prefix was begun.
    EXPECT_FALSE(fs::exists(Calls())) << test::ReadFile(Calls());

    // Only wineserver is left in bin, so the lookup finds no runner at all and the advice to
    // install Wine is given.
    fs::remove(dir.File("bin/wine"));
    GameStartOutcome none = StartGame(Request("game.exe"));
    EXPECT_EQ(GbkToUtf8(none.failure.message), "运行此游戏需要 Wine：sudo apt install wine");
    EXPECT_EQ(none.failure.reason,
              "Windows programs need Wine, which is not installed: sudo apt install wine");
    GameStartRequest unnamed = Request("x");
    unnamed.program.clear();
    EXPECT_FALSE(StartGame(unnamed).started);
}

// A Linux program starts directly, in its folder, with none of our descriptors, and is
// watched the same way.
TEST_F(GameStartTest, ALinuxProgramStartsDirectlyAndIsWatched) {
    const std::string record = dir.File("record.txt");
    // The space in the name shows that the path is handed over whole: split at the space, it would
    // name a program that does not exist.
    test::WriteScript(game + "/start game",
                      "{ pwd; echo \"args:$#\"; ls /proc/self/fd | wc -l; "
                      "echo \"prefix=$WINEPREFIX\"; } > '" +
                          record + "'\n");
    GameStartOutcome outcome = StartGame(Request("start game"));
    ASSERT_TRUE(outcome.started) << outcome.failure.reason;
    EXPECT_EQ(outcome.kind, ProgramKind::Script);
    EXPECT_TRUE(outcome.prefix.empty());
    // Its working directory, no arguments, and descriptors 0, 1, 2 plus the one ls reads.
    EXPECT_EQ(test::ReadFile(record), game + "\nargs:0\n4\nprefix=\n");

    // None of this output is marked as an error, so the cause falls back to the last lines as they
    // are.
    test::WriteScript(game + "/broken", "echo 'cannot find data/level1.pak' >&2\nexit 2\n");
    GameStartOutcome broken = StartGame(Request("broken"));
    EXPECT_FALSE(broken.started);
    EXPECT_EQ(broken.cause, "cannot find data/level1.pak");

    // Write leaves the file without its execute bit, so the system refuses to run it and the
    // message carries the system's own words.
    dir.Write("games/Brightmoor/not-executable", "#!/bin/sh\n");
    GameStartOutcome refused = StartGame(Request("not-executable"));
    EXPECT_FALSE(refused.started);
    EXPECT_EQ(GbkToUtf8(refused.failure.message), "游戏启动失败：Permission denied");

    // The program itself exists, so the error can only be about the working folder.
    GameStartRequest gone = Request("start game");
    gone.workDir = Utf8ToGbk(dir.File("no-such-folder"));
    EXPECT_EQ(GbkToUtf8(StartGame(gone).failure.message),
              "游戏启动失败：No such file or directory");
}

TEST_F(GameStartTest, AGameThatKeepsRunningIsLeftToRun) {
    test::WriteScript(game + "/long", "sleep 60\n");
    GameStartRequest request = Request("long");
    // Far shorter than the script's 60 seconds, so the watch runs out with the game alive, which
    // is the case that counts as a start here.
    request.watch = 300ms;
    GameStartOutcome outcome = StartGame(request);
    ASSERT_TRUE(outcome.started) << outcome.failure.reason;
    // This must stop the test: kill with 0 or a negative number would signal a whole group of
    // processes, the test's own among them.
    ASSERT_GT(outcome.pid, 0);
    EXPECT_EQ(kill(outcome.pid, 0), 0);
    // The start has let go of the process, so the test has to end it itself.
    kill(outcome.pid, SIGKILL);
}

TEST(StartFailureCause, PrefersErrorLinesAndKeepsTheLastFive) {
    struct Case {
        std::string output;
        std::string cause;
    };
    // Seven plain lines keep 3 to 7, and a carriage return before a line end is dropped. Once
    // there are err lines, only those are kept, even with noise between them. A line of 500
    // characters is cut to 300.
    const Case cases[] = {
        {"", ""},
        {"\n\n", ""},
        {"a\nb\r\nc\n", "a\nb\nc"},
        {"1\n2\n3\n4\n5\n6\n7\n", "3\n4\n5\n6\n7"},
        {"fixme:x\n0009:err:a\nnoise\n0009:err:b\n", "0009:err:a\n0009:err:b"},
        {std::string(500, 'x') + "\n", std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StartFailureCause(c.output), c.cause) << c.output;
    }
}

}  // namespace
}  // namespace corvane
