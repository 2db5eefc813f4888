// Which runner starts a Windows game: the setting, then umu-run, then Wine; and what is said
// when there is none, or only the 64-bit half of Wine.

#include "core/game/runner_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/script_file.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

// In each row exactly one of program and missing is filled: a runner that was found has a path,
// and a failed choice names what was looked for.
struct Case {
    const char* name;
    std::string setting;
    std::set<std::string> onPath;       // programs PATH has
    std::set<std::string> executables;  // absolute paths that may be run
    RunnerKind kind;
    std::string program;
    std::string missing;
};

TEST(RunnerChoice, TheSettingThenUmuThenWine) {
    // An explicit setting is never replaced by another runner. Asking for umu with just wine on
    // PATH gives None and "umu-run", and a path that cannot run gives None although wine is there.
    // Only the empty setting moves on from umu-run to wine, and it reports "wine" when both are
    // absent.
    const Case cases[] = {
        {"umu-run first", "", {"umu-run", "wine"}, {}, RunnerKind::Umu, "/bin/umu-run", ""},
        {"wine without umu-run", "", {"wine"}, {}, RunnerKind::Wine, "/bin/wine", ""},
        {"nothing installed", "", {}, {}, RunnerKind::None, "", "wine"},
        {"wine asked for", "wine", {"umu-run", "wine"}, {}, RunnerKind::Wine, "/bin/wine", ""},
        {"wine asked for, missing", "wine", {"umu-run"}, {}, RunnerKind::None, "", "wine"},
        {"umu asked for", "umu", {"umu-run", "wine"}, {}, RunnerKind::Umu, "/bin/umu-run", ""},
        {"umu asked for, missing", "umu", {"wine"}, {}, RunnerKind::None, "", "umu-run"},
        {"a path of its own",
         "/opt/proton/files/bin/wine",
         {"umu-run", "wine"},
         {"/opt/proton/files/bin/wine"},
         RunnerKind::Wine,
         "/opt/proton/files/bin/wine",
         ""},
        {"a path that cannot run",
         "/opt/gone/wine",
         {"wine"},
         {},
         RunnerKind::None,
         "",
         "/opt/gone/wine"},
    };
    for (const Case& c : cases) {
        RunnerLookup lookup;
        lookup.setting = c.setting;
        // Set in every row, so its absence from the environment of the Wine and None rows shows
        // that the choice left it out.
        lookup.protonPath = "/opt/GE-Proton";
        // Both lookups answer from the row's sets, so the result does not depend on what the host
        // has installed. They capture c by reference, which is fine as long as lookup does not
        // outlive the loop's pass.
        lookup.findOnPath = [&c](std::string_view name) {
            return c.onPath.count(std::string(name)) != 0 ? "/bin/" + std::string(name)
                                                          : std::string();
        };
        lookup.executable = [&c](const std::string& path) {
            return c.executables.count(path) != 0;
        };
        const Runner runner = ChooseRunner(lookup);
        EXPECT_EQ(runner.kind, c.kind) << c.name;
        EXPECT_EQ(runner.program, c.program) << c.name;
        EXPECT_EQ(runner.missing, c.missing) << c.name;
        // Only umu-run takes a Proton.
        const auto proton = runner.environment.find("PROTONPATH");
        if (c.kind == RunnerKind::Umu) {
            // ASSERT, because the next line dereferences the iterator and must not do so at end().
            ASSERT_NE(proton, runner.environment.end()) << c.name;
            EXPECT_EQ(proton->second, "/opt/GE-Proton") << c.name;
        } else {
            EXPECT_EQ(proton, runner.environment.end()) << c.name;
        }
    }
}

TEST(RunnerChoice, FindsOnlyProgramsInAbsoluteFolders) {
    test::TempDir dir;
    test::WriteScript(dir.File("b/wine"), "exit 0\n");
    test::WriteScript(dir.File("c/wine"), "exit 0\n");
    dir.Write("a/wine", "not executable");
    // A directory named wine normally carries execute permission, so a check of permission bits
    // alone would take it for a program.
    std::filesystem::create_directories(dir.path() / "d" / "wine");
    const std::string a = dir.File("a"), b = dir.File("b"), c = dir.File("c"), d = dir.File("d");
    // The search goes through d (a directory), a (not executable) and b, where it stops. c also
    // has a wine, so this shows that the first match wins.
    EXPECT_EQ(FindOnPath("wine", d + ":" + a + ":" + b + ":" + c), b + "/wine");
    // The folder's trailing slash must not be doubled in the result.
    EXPECT_EQ(FindOnPath("wine", c + "/"), c + "/wine");
    // Empty and relative entries would mean our working directory.
    EXPECT_EQ(FindOnPath("wine", ":.:b:" + a), "");
    EXPECT_EQ(FindOnPath("wine", ""), "");
    // b/wine does exist below this folder, so the empty result comes from the slash in the name,
    // not from a failed search.
    EXPECT_EQ(FindOnPath("b/wine", dir.path().string()), "");
    // Joined to b, an empty name would give the folder itself.
    EXPECT_EQ(FindOnPath("", b), "");
}

TEST(RunnerChoice, TellsAWineWithoutItsThirtyTwoBitHalf) {
    struct Layout {
        const char* name;
        std::set<std::string> files;  // below the installation's root
        bool lacks;
    };
    // Just the first layout lacks the 32-bit half: it has the wine64 loader, but neither
    // lib/wine/wine nor an i386-unix library. The last has no wine64 at all, so the missing 32-bit
    // files do not count against it.
    const Layout layouts[] = {
        {"64-bit half alone", {"bin/wine", "lib/wine/wine64"}, true},
        {"both halves", {"bin/wine", "lib/wine/wine64", "lib/wine/wine"}, false},
        {"32-bit libraries of a multiarch system",
         {"bin/wine", "lib/wine/wine64", "lib/i386-linux-gnu/wine/i386-unix/ntdll.so"},
         false},
        {"one loader for both", {"bin/wine", "lib/wine/x86_64-unix/ntdll.so"}, false},
    };
    for (const Layout& layout : layouts) {
        // A new folder for each layout keeps one layout's files from completing the next.
        test::TempDir dir;
        for (const std::string& file : layout.files) {
            // The files are empty, so the answer has to come from which paths exist and not from
            // their contents.
            dir.Write(file, "");
        }
        chmod(dir.File("bin/wine").c_str(), 0755);
        const auto exists = [](const std::string& path) { return std::filesystem::exists(path); };
        EXPECT_EQ(WineLacks32Bit(dir.File("bin/wine"), exists), layout.lacks) << layout.name;
        // A link to it (as /usr/bin/wine often is) leads to the same installation.
        std::filesystem::create_directories(dir.path() / "links");
        std::filesystem::create_symlink(dir.path() / "bin" / "wine", dir.path() / "links" / "wine");
        EXPECT_EQ(WineLacks32Bit(dir.File("links/wine"), exists), layout.lacks) << layout.name;
    }
}

}  // namespace
}  // namespace corvane
