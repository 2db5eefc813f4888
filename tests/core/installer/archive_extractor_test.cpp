/*
 * Checks the steps around an extraction without unpacking an archive: options become a command
 * line of 7-Zip switches, output text is judged as success, error or abort, and the cause is cut
 * from its first error line. The library itself is loaded from bytes in memory and its functions
 * are found by name. Extract fails until LoadArchiver has supplied a library with the needed
 * exports, and after UnloadArchiver Library() is null.
 */
#include "core/installer/archive_extractor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/installer/memory_library.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

TEST(BuildExtractCommandLine, InstallFlowArguments) {
    EXPECT_EQ(BuildExtractCommandLine("D:\\dl\\pkg.7z", "E:\\Game", InstallExtractOptions()),
              "x \"D:\\dl\\pkg.7z\" -o\"E:\\Game\" -r -aoa -y -mmt");
}

// The password follows -p directly, without quotes, while each include name gets its own quoted
// -i! switch with its backslash kept.
TEST(BuildExtractCommandLine, PasswordAndIncludesWithoutRoutineKeepTheWindow) {
    ExtractOptions options;
    options.password = "s3cret";
    options.includeNames = {"a.txt", "b\\c.dat"};
    options.showProgress = 0;  // ignored: without a routine the window is always shown
    EXPECT_EQ(BuildExtractCommandLine("A", "B", options),
              "x \"A\" -o\"B\" -ps3cret -r -i!\"a.txt\" -i!\"b\\c.dat\"");
}

TEST(BuildExtractCommandLine, SwitchTables) {
    struct Case {
        int noRecurse, overwrite, confirm, showProgress, multiThread;
        bool routine;
        const char* switches;
    };
    // noRecurse is inverted: 0 gives -r. Values outside a table, such as overwrite 5 or -1 and
    // confirm 6, add no switch instead of failing. The last row, 0 3 5 0 1 with a routine, gives
    // -r -aou -q -hide -mmt and so also fixes the order.
    const Case cases[] = {
        {0, 0, 0, 0, 0, false, " -r"},   {1, 0, 0, 0, 0, false, ""},
        {1, 1, 0, 0, 0, false, " -aoa"}, {1, 2, 0, 0, 0, false, " -aos"},
        {1, 3, 0, 0, 0, false, " -aou"}, {1, 4, 0, 0, 0, false, " -aot"},
        {1, 5, 0, 0, 0, false, ""},      {1, -1, 0, 0, 0, false, ""},
        {1, 0, 1, 0, 0, false, " -y"},   {1, 0, 2, 0, 0, false, " -n"},
        {1, 0, 3, 0, 0, false, " -a"},   {1, 0, 4, 0, 0, false, " -s"},
        {1, 0, 5, 0, 0, false, " -q"},   {1, 0, 6, 0, 0, false, ""},
        {1, 0, 0, 0, 0, true, " -hide"}, {1, 0, 0, 1, 0, true, ""},
        {1, 0, 0, 0, 2, false, " -mmt"}, {0, 3, 5, 0, 1, true, " -r -aou -q -hide -mmt"},
    };
    for (const Case& c : cases) {
        ExtractOptions options;
        options.noRecurse = c.noRecurse;
        options.overwriteMode = c.overwrite;
        options.confirmMode = c.confirm;
        options.showProgress = c.showProgress;
        options.multiThread = c.multiThread;
        // An empty routine is enough, since its presence is what counts: with showProgress 0 it
        // brings in -hide.
        if (c.routine) {
            options.progressRoutine = [](int, int) {};
        }
        EXPECT_EQ(BuildExtractCommandLine("a", "b", options),
                  std::string("x \"a\" -o\"b\"") + c.switches)
            << c.noRecurse << " " << c.overwrite << " " << c.confirm << " " << c.showProgress;
    }
}

TEST(JudgeExtractOutput, Markers) {
    // Markers match in either case, and an abort outweighs an error. The last row passes the
    // length 35 so that the string keeps its NUL and the ERROR: behind it, which must not count.
    const std::pair<std::string, int> cases[] = {
        {"", kExtractSuccess},
        {"Everything is Ok\nFiles: 3\n", kExtractSuccess},
        {"ERROR: Data Error : a.bin\n", kExtractError},
        {"error: data error", kExtractError},
        {"Errors: 2\n", kExtractSuccess},  // the marker is "error:", with its colon
        {"Break signaled\nERROR: x\n", kExtractAborted},
        {"BREAK SIGNALED", kExtractAborted},
        {"Operation Aborted", kExtractAborted},
        {std::string("Everything is Ok\0ERROR: after the end", 35), kExtractSuccess},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(JudgeExtractOutput(output), expected) << output;
    }
}

TEST(FirstErrorLine, NamesTheCauseOfTheFirstError) {
    // The cause runs from the marker to the line end, trimmed of blanks and the carriage return,
    // with later colons kept. It is cut at 400 characters, so 1000 x's come back as 400.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Everything is Ok\n", ""},
        {"Extracting a\r\nERROR: Cannot create file: Read-only file system : game/a.bin\r\n"
         "ERROR: second\n",
         "Cannot create file: Read-only file system : game/a.bin"},
        {"error:   spaced  ", "spaced"},
        {"Errors: 2\n", ""},
        {"ERROR: " + std::string(1000, 'x'), std::string(400, 'x')},
    };
    for (const auto& [report, cause] : cases) {
        EXPECT_EQ(FirstErrorLine(report), cause) << report;
    }
}

using test::ReadFile;

TEST(MemoryLibrary, ExportsByExactNameFromAnImageWithoutFile) {
    ArchiveExtractor archiver;
    ASSERT_TRUE(archiver.LoadArchiver());
    const MemoryLibrary* library = archiver.Library();
    ASSERT_NE(library, nullptr);
    EXPECT_NE(library->GetExport("SevenZip"), nullptr);
    EXPECT_NE(library->GetExport("SevenZipSetOwnerWindowEx"), nullptr);
    EXPECT_NE(library->GetExport("SevenZipKillOwnerWindowEx"), nullptr);
    EXPECT_EQ(library->GetExport("sevenzip"), nullptr);
    EXPECT_EQ(library->GetExport("SevenZipX"), nullptr);
    EXPECT_EQ(library->GetExport(""), nullptr);
    // The mapping comes from the anonymous memory file, not from a file on disk.
    EXPECT_NE(ReadFile("/proc/self/maps").find("/memfd:corvane-archiver"), std::string::npos);
    // Unloading ends the life of the pointer taken above, so library must not be used from here
    // on.
    archiver.UnloadArchiver();
    EXPECT_EQ(archiver.Library(), nullptr);
}

TEST(MemoryLibrary, RefusesWhatIsNoLibrary) {
    EXPECT_EQ(MemoryLibrary::Load(""), nullptr);
    EXPECT_EQ(MemoryLibrary::Load("MZ this is not an image of ours"), nullptr);
    // The first 200 bytes keep the genuine start of the file, so the refusal has to come from what
    // is missing after it.
    std::string truncated = ReadFile(PLAIN_LIBRARY_FILE).substr(0, 200);
    EXPECT_EQ(MemoryLibrary::Load(truncated), nullptr);
}

TEST(Extract, MissingLibraryOrExportsFail) {
    ArchiveExtractor archiver;
    int reports = 0;
    ExtractOptions options;
    options.progressRoutine = [&](int, int) { ++reports; };
    EXPECT_EQ(archiver.Extract(nullptr, "a.7z", "out", options), kExtractError);
    // The routine is stored even though the extraction failed for want of a library.
    EXPECT_TRUE(static_cast<bool>(archiver.ProgressRoutine()));

    ASSERT_TRUE(archiver.LoadArchiver(ReadFile(PLAIN_LIBRARY_FILE)));
    const MemoryLibrary* library = archiver.Library();
    EXPECT_NE(library->GetExport("PlainLibraryAnswer"), nullptr);
    EXPECT_EQ(library->GetExport("SevenZip"), nullptr);
    // This call passes no options, and the defaults hold no routine, so it also clears the one
    // kept from the first call.
    EXPECT_EQ(archiver.Extract(nullptr, "a.7z", "out"), kExtractError);
    EXPECT_FALSE(static_cast<bool>(archiver.ProgressRoutine()));
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace corvane
