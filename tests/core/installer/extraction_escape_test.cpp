// Archives that try to write outside the install directory: every attempt is refused, the
// extraction counts as failed, and nothing appears outside.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/installer/archive_extractor.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::DirEntry;
using test::FileEntry;
using test::LinkEntry;
using test::TempDir;

// Counts files, folders and links at any depth without entering linked folders. The folder must
// exist, or the iterator throws.
std::size_t CountEntries(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir)) {
        ++n;
    }
    return n;
}

TEST(ExtractionEscape, CraftedEntriesAreRefused) {
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    const std::string out = outside.string();
    struct Attack {
        const char* name;
        std::vector<ArchiveEntry> entries;
    };
    // A proper entry comes first in each archive, so the expected error shows that one refused
    // entry fails the whole extraction even when others are fine.
    const ArchiveEntry harmless = FileEntry("fine.txt", "fine");
    const Attack attacks[] = {
        {"dotdot", {harmless, FileEntry("../outside/evil.txt", "evil")}},
        {"inner-dotdot", {harmless, FileEntry("game/../../outside/evil.txt", "evil")}},
        {"backslash-dotdot", {harmless, FileEntry("..\\outside\\evil.txt", "evil")}},
        {"absolute", {harmless, FileEntry(out + "/evil.txt", "evil")}},
        {"link-then-file", {harmless, LinkEntry("link", out), FileEntry("link/evil.txt", "evil")}},
        {"relative-link-then-file",
         {harmless, LinkEntry("link", "../outside"), FileEntry("link/evil.txt", "evil")}},
        {"link-dir-chain",
         {harmless, DirEntry("game"), LinkEntry("game/up", "../../outside"),
          FileEntry("game/up/evil.txt", "evil")}},
        // A link that stays inside is kept, but nothing is written through it either.
        {"inside-link-then-file",
         {harmless, DirEntry("sub"), LinkEntry("inner", "sub"), FileEntry("inner/x.txt", "x")}},
    };
    // Three formats times eight attacks make 24 archives, since each format stores names and links
    // in its own way.
    for (const char* format : {"zip", "tar", "7z"}) {
        for (const Attack& attack : attacks) {
            const std::string label = std::string(format) + " " + attack.name;
            const fs::path archive = dir.path() / (std::string(attack.name) + "." + format);
            ASSERT_TRUE(test::WriteArchive(archive.string(), format, attack.entries)) << label;
            // The label, such as "zip dotdot", names the folder, so no run meets files or links
            // left by another.
            const fs::path target = dir.path() / "targets" / label;
            // An extractor that has loaded no library must report an error too, whatever the
            // archive holds.
            EXPECT_EQ(ArchiveExtractor().Extract(nullptr, archive.string(), target.string(),
                                                 InstallExtractOptions()),
                      kExtractError)
                << label << " (no library)";
            ArchiveExtractor archiver;
            ASSERT_TRUE(archiver.LoadArchiver());
            EXPECT_EQ(archiver.Extract(nullptr, archive.string(), target.string(),
                                       InstallExtractOptions()),
                      kExtractError)
                << label;
            // The outside folder is shared by all runs and has to stay empty throughout, so the
            // first label that fails here points to the attack that got through.
            EXPECT_EQ(CountEntries(outside), 0u) << label;
            // This is where inner/x.txt would land if the extraction wrote through the link inner,
            // which points to sub. Staying inside the target does not make that acceptable.
            EXPECT_FALSE(fs::exists(target / "sub" / "x.txt")) << label;
            EXPECT_FALSE(fs::exists(dir.path() / "evil.txt")) << label;
            archiver.UnloadArchiver();
        }
    }
}

// Here the archive holds plain files with harmless names, and the danger lies in links that were
// in the target before. Checking entry names alone would not catch it.
TEST(ExtractionEscape, LinkAlreadyInTheTargetIsNotFollowed) {
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    const fs::path target = dir.path() / "game";
    fs::create_directories(outside);
    fs::create_directories(target);
    // If this link were followed, data/evil.txt would be written as outside/evil.txt.
    fs::create_directory_symlink(outside, target / "data");
    // The link dangles, since victim.txt is not created. Opening readme.txt for writing through it
    // would create that file, and the count below would then be 1 instead of 0.
    fs::create_symlink(outside / "victim.txt", target / "readme.txt");
    const std::vector<ArchiveEntry> entries = {FileEntry("data/evil.txt", "evil"),
                                               FileEntry("readme.txt", "overwrite")};
    for (const char* format : {"zip", "7z"}) {
        const fs::path archive = dir.path() / (std::string("existing.") + format);
        ASSERT_TRUE(test::WriteArchive(archive.string(), format, entries));
        ArchiveExtractor archiver;
        ASSERT_TRUE(archiver.LoadArchiver());
        // The install options overwrite existing files, yet a link in the way must lead to an
        // error and not to a write through it.
        EXPECT_EQ(
            archiver.Extract(nullptr, archive.string(), target.string(), InstallExtractOptions()),
            kExtractError)
            << format;
        EXPECT_EQ(CountEntries(outside), 0u) << format;
    }
}

}  // namespace
}  // namespace corvane
