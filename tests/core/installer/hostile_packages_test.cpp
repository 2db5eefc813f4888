// Packages that lie or break over an installation that is already there: whatever path
// unpacks them, a failed installation leaves the install folder exactly as it was, nothing
// appears outside it, and no file grows past the size its archive declares.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/installer/archive_extractor.h"
#include "tests/support/archive_maker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::DirEntry;
using test::FileEntry;
using test::LinkEntry;
using test::ReadFile;
using test::TempDir;

// Every entry below root, links not followed: its path and what it is ("d", "l:" and the
// link's target, "f:" with the mode, the size and a digest of the content), so that two
// snapshots are equal only when the tree is the same byte for byte.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(fs::symlink_status(root))) {
        return tree;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().lexically_relative(root).string();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            tree[path] = "l:" + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            tree[path] = "d";
        } else {
            const std::string content = ReadFile(entry.path());
            tree[path] = "f:" + std::to_string(static_cast<int>(status.permissions())) + ":" +
                         std::to_string(content.size()) + ":" +
                         std::to_string(std::hash<std::string>()(content));
        }
    }
    return tree;
}

// The names directly in `dir`.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An earlier installation of the game: files, a folder and a link of its own.
void InstallOldVersion(const fs::path& target) {
    fs::create_directories(target / "data");
    std::ofstream(target / "a.txt") << "old top";
    test::WriteRandomFile((target / "data" / "pack1.pak").string(), 100000, 7);
    std::ofstream(target / "run.sh") << "#!/bin/sh\necho old\n";
    fs::create_directory_symlink("data", target / "current");
}

int Extract(const std::string& archive, const fs::path& target, ExtractOptions options) {
    ArchiveExtractor archiver;
    EXPECT_TRUE(archiver.LoadArchiver());
    return archiver.Extract(nullptr, archive, target.string(), options);
}

TEST(HostilePackages, ASizeLyingZipWritesNoMoreThanItDeclaresAndLeavesNothing) {
    TempDir dir;
    constexpr unsigned long kDeclared = 1 << 20;
    const std::string archive = dir.File("lying.zip");
    ASSERT_TRUE(test::MakeZip(archive, {{"readme.txt", "honest", 0644, 0},
                                        {"big.bin", std::string(32 << 20, '\0'), 0644, kDeclared},
                                        {"run.sh", "#!/bin/sh\necho new\n", 0755, 0}}));
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an installation" : "into a new folder");
        const fs::path target = dir.path() / (existing ? "game" : "fresh");
        if (existing) {
            InstallOldVersion(target);
        }
        const auto before = Snapshot(target);
        // The largest file seen below the target (the staging folder included) while the
        // extraction reports its progress.
        std::uintmax_t largest = 0;
        ExtractOptions options = InstallExtractOptions();
        options.progressRoutine = [&](int, int) {
            std::error_code error;
            for (fs::recursive_directory_iterator it(target, error), end; !error && it != end;
                 it.increment(error)) {
                if (it->is_regular_file(error) && !it->is_symlink(error)) {
                    largest = std::max(largest, it->file_size(error));
                }
            }
        };
        EXPECT_EQ(Extract(archive, target, options), kExtractError);
        EXPECT_LE(largest, kDeclared);
        EXPECT_EQ(Snapshot(target), before);
        EXPECT_EQ(fs::exists(target), existing);
    }
}

ArchiveEntry HardLinkEntry(std::string name, std::string existing) {
    return {std::move(name), {}, ArchiveEntry::HardLink, std::move(existing)};
}

// The entries as files, folders and links below `root`.
void LayOut(const fs::path& root, const std::vector<ArchiveEntry>& entries) {
    for (const ArchiveEntry& e : entries) {
        const fs::path path = root / e.name;
        fs::create_directories(e.kind == ArchiveEntry::Directory ? path : path.parent_path());
        if (e.kind == ArchiveEntry::File) {
            std::ofstream(path) << e.content;
        } else if (e.kind == ArchiveEntry::Symlink) {
            fs::create_symlink(e.linkTarget, path);
        }
    }
}

// Links whose targets, read one by one, stay inside, but which the file system resolves
// through the links written before them.
TEST(HostilePackages, LinksAreJudgedAsTheFileSystemResolvesThem) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> entries;
        bool refused;
        // Whether the entries can be laid out as a tree for 7-Zip to pack (no name twice).
        bool asTree = true;
    };
    const Case cases[] = {
        {"chain",
         {FileEntry("game.bin", "new"), DirEntry("b"), LinkEntry("a", "b/.."),
          LinkEntry("c", "a/.."), LinkEntry("d", "c/.."), LinkEntry("e", "d/..")},
         true},
        {"link-to-link",
         {FileEntry("game.bin", "new"), LinkEntry("self", "."), LinkEntry("up", "self/.."),
          FileEntry("after.txt", "after")},
         true},
        {"deep-chain",
         {FileEntry("game.bin", "new"), DirEntry("x/y"), LinkEntry("x/y/here", "."),
          LinkEntry("x/y/l1", "here/here/.."), LinkEntry("x/y/l2", "l1/../.."),
          LinkEntry("x/y/l3", "l2/../../..")},
         true},
        // q resolves inside while p leads down; then p changes under it.
        {"link-replaced-by-directory",
         {FileEntry("game.bin", "new"), DirEntry("sub/inner"), LinkEntry("p", "sub/inner"),
          LinkEntry("q", "p/.."), DirEntry("p"), FileEntry("p/x", "x")},
         true,
         false},
        {"link-replaced-by-link",
         {FileEntry("game.bin", "new"), DirEntry("sub/inner"), LinkEntry("p", "sub/inner"),
          LinkEntry("q", "p/.."), LinkEntry("p", ".")},
         true,
         false},
        // A hard link takes the link it names to another place, where it reads otherwise.
        {"hard-link-to-a-link",
         {FileEntry("game.bin", "new"), DirEntry("sub"), LinkEntry("sub/up", ".."),
          HardLinkEntry("up", "sub/up")},
         true,
         false},
        // Links that the file system resolves inside are kept, however they go.
        {"inside",
         {DirEntry("lib"), FileEntry("lib/libgame.so.1", "code"),
          LinkEntry("lib/libgame.so", "libgame.so.1"), LinkEntry("current", "versions/1"),
          DirEntry("versions/1"), FileEntry("versions/1/game.bin", "new")},
         false},
        // 7-Zip's program refuses a link ending in ".." of its own accord.
        {"inside-through-a-link",
         {DirEntry("sub"), LinkEntry("l1", "sub"), LinkEntry("l2", "l1/.."),
          FileEntry("game.bin", "new")},
         false,
         false},
    };
    // What an accepted case installs, over the files of the old version.
    const auto checkInstalled = [](const std::string& name, const fs::path& target) {
        EXPECT_EQ(ReadFile(target / "a.txt"), "old top");
        if (name == "inside") {
            EXPECT_EQ(ReadFile(target / "lib" / "libgame.so"), "code");
            EXPECT_EQ(ReadFile(target / "current" / "game.bin"), "new");
            EXPECT_TRUE(fs::is_symlink(target / "current"));
        } else {
            EXPECT_EQ(fs::read_symlink(target / "l2"), "l1/..");
            EXPECT_EQ(fs::canonical(target / "l2"), fs::canonical(target));
        }
    };
    for (const char* format : {"zip", "tar", "7z"}) {
        for (const Case& c : cases) {
            const std::string label = std::string(format) + " " + c.name;
            SCOPED_TRACE(label);
            const fs::path home = dir.path() / label;
            const fs::path target = home / "games" / "game";
            InstallOldVersion(target);
            const std::string archive = (home / (std::string("links.") + format)).string();
            // A zip keeps no hard links.
            if (std::string(format) == "zip" && std::string(c.name) == "hard-link-to-a-link") {
                continue;
            }
            if (std::string(format) != "7z") {
                ASSERT_TRUE(test::WriteArchive(archive, format, c.entries));
            } else if (!c.asTree) {
                continue;
            } else {
                // 7-Zip keeps links only in archives it made itself from links on disk.
                const fs::path tree = home / "tree";
                LayOut(tree, c.entries);
                ASSERT_TRUE(test::Run7zz({"a", "-bd", "-snl", archive, tree.string() + "/."}));
                fs::remove_all(tree);
            }
            const auto before = Snapshot(target);
            const auto around = Names(home);
            const auto aroundGames = Names(home / "games");
            const int result = Extract(archive, target, InstallExtractOptions());
            EXPECT_EQ(Names(home), around);
            EXPECT_EQ(Names(home / "games"), aroundGames);
            if (c.refused) {
                EXPECT_EQ(result, kExtractError);
                EXPECT_EQ(Snapshot(target), before);
                continue;
            }
            EXPECT_EQ(result, kExtractSuccess);
            checkInstalled(c.name, target);
        }
    }
}

// An update that changes a link the earlier installation's own links resolve through: those
// links are judged again as they will read, and the update is refused when one leads out.
TEST(HostilePackages, AnUpdateCannotTurnTheInstallationsOwnLinksOutward) {
    TempDir dir;
    for (const char* format : {"zip", "tar"}) {
        SCOPED_TRACE(format);
        const fs::path target = dir.path() / format / "game";
        InstallOldVersion(target);
        fs::create_directories(target / "sub" / "inner");
        fs::create_directory_symlink("sub/inner", target / "p");
        fs::create_directory_symlink("p/..", target / "q");
        const auto before = Snapshot(target);
        const std::string archive = (dir.path() / format / "update").string() + "." + format;
        ASSERT_TRUE(test::WriteArchive(archive, format,
                                       {FileEntry("a.txt", "new top"), LinkEntry("p", ".")}));
        EXPECT_EQ(Extract(archive, target, InstallExtractOptions()), kExtractError);
        EXPECT_EQ(Snapshot(target), before);
        // The same link changed to one that keeps q inside goes through.
        ASSERT_TRUE(test::WriteArchive(
            archive, format, {FileEntry("a.txt", "new top"), LinkEntry("p", "sub/inner")}));
        EXPECT_EQ(Extract(archive, target, InstallExtractOptions()), kExtractSuccess);
        EXPECT_EQ(ReadFile(target / "a.txt"), "new top");
    }
}

// A package whose data breaks partway, with the files before the break intact: nothing of it
// may replace the installation that is there.
TEST(HostilePackages, ADamagedPackageLeavesTheInstallationAsItWas) {
    TempDir dir;
    const fs::path source = dir.path() / "source";
    fs::create_directories(source / "data");
    std::ofstream(source / "a.txt") << "new top";
    test::WriteRandomFile((source / "data" / "pack1.pak").string(), 300000, 8);
    std::ofstream(source / "run.sh") << "#!/bin/sh\necho new\n";
    const std::string marker(4096, 'M');
    std::ofstream(source / "zz-added.txt") << marker;

    // A 7z stored without compression, one byte of the last file's data changed: its CRC
    // fails after the others were decoded whole.
    const std::string badCrc = dir.File("bad-crc.7z");
    ASSERT_TRUE(test::Run7zz({"a", "-bd", "-t7z", "-mx=0", badCrc, source.string() + "/."}));
    std::string bytes = ReadFile(badCrc);
    const std::size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] = 'X';
    std::ofstream(badCrc, std::ios::binary | std::ios::trunc) << bytes;

    // A zip cut short: its first files are whole, its directory is missing.
    const std::string truncated = dir.File("truncated.zip");
    ASSERT_TRUE(test::Run7zz({"a", "-bd", "-tzip", "-mx=1", truncated, source.string() + "/."}));
    fs::resize_file(truncated, fs::file_size(truncated) * 7 / 10);

    struct Case {
        const char* name;
        std::string archive;
        int overwriteMode;        // 1 -aoa (7-Zip's stream), 2 -aos (7-Zip's own extraction)
        bool without7zz = false;  // libarchive reads the 7z where 7-Zip's program is missing
    };
    const Case cases[] = {
        {"bad CRC, overwrite", badCrc, 1},        {"bad CRC, keep", badCrc, 2},
        {"bad CRC, libarchive", badCrc, 1, true}, {"truncated zip, overwrite", truncated, 1},
        {"truncated zip, keep", truncated, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir.path() / c.name;
        InstallOldVersion(target);
        const auto before = Snapshot(target);
        ExtractOptions options = InstallExtractOptions();
        options.overwriteMode = c.overwriteMode;
        std::optional<test::ScopedEnv> path;
        if (c.without7zz) {
            path.emplace("PATH", dir.File("no-programs").c_str());
        }
        EXPECT_EQ(Extract(c.archive, target, options), kExtractError);
        EXPECT_EQ(Snapshot(target), before);
    }
}

}  // namespace
}  // namespace corvane
