// Real archives made here, extracted through the library the program carries.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/installer/archive_extractor.h"
#include "core/text/encoding.h"
#include "tests/support/archive_maker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::Run7zz;
using test::TempDir;

using test::ReadFile;

// Every regular file below root: relative path → size and a hash of the content, short
// enough to read in a failure message.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    // A target that was not created gives an empty map, so a comparison fails with a readable
    // difference instead of an exception from the iterator.
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders are left out, so a missing empty folder would not show up in a comparison of two
        // trees.
        if (entry.is_regular_file()) {
            const std::string content = ReadFile(entry.path());
            // For data/a.txt with the content "nested" the value is "6:" and the hash. The hash is
            // good for comparing trees within one run, not for storing as an expected value.
            files[fs::relative(entry.path(), root).string()] =
                std::to_string(content.size()) + ":" +
                std::to_string(std::hash<std::string>()(content));
        }
    }
    return files;
}

// Gives each test a fresh source tree in its own temporary folder and a loaded library. Tests pack
// the tree with Pack, extract the archive to a sibling folder and compare the result with source_.
class ExtractArchives : public ::testing::Test {
  protected:
    void SetUp() override {
        source_ = dir_.path() / "source";
        fs::create_directories(source_ / "data" / "maps");
        fs::create_directories(source_ / "数据");
        // Random data hardly compresses, so the two packs keep about 5 MiB in the archive. The
        // test with several blocks and the damaged archive both need that bulk.
        test::WriteRandomFile((source_ / "data" / "pack1.pak").string(), 3 << 20, 1);
        test::WriteRandomFile((source_ / "data" / "pack2.pak").string(), 2 << 20, 2);
        // Many small files of differing length: map0.txt has 1000 bytes and map39.txt has 1000 +
        // 39 * 37 = 2443. The letter starts again at 'a' with map26.txt.
        for (int i = 0; i < 40; ++i) {
            std::ofstream(source_ / "data" / "maps" / ("map" + std::to_string(i) + ".txt"))
                << std::string(1000 + i * 37, static_cast<char>('a' + i % 26));
        }
        std::ofstream(source_ / "数据" / "说明.txt") << "说明";
        // The name a.txt exists at the top and in data with different content, so tests can tell
        // whether a name was matched in subfolders and which file landed where.
        std::ofstream(source_ / "a.txt") << "top";
        std::ofstream(source_ / "data" / "a.txt") << "nested";
        // The stream is opened and closed at once, which leaves a file of zero bytes.
        std::ofstream(source_ / "empty.txt");
        std::ofstream(source_ / "data" / "start.sh") << "#!/bin/sh\n";
        fs::permissions(source_ / "data" / "start.sh",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        // 400 days back is far from the time of the test run, so an extraction that stamped files
        // with the current time would be noticed.
        fs::last_write_time(source_ / "data" / "pack2.pak",
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
        // loaded library.
        ASSERT_TRUE(archiver_.LoadArchiver());
    }
    void TearDown() override { archiver_.UnloadArchiver(); }

    // Packs the source tree with 7zz and its extra switches.
    std::string Pack(const std::string& name, const std::vector<std::string>& switches) {
        const std::string archive = (dir_.path() / name).string();
        std::vector<std::string> arguments = {"a", "-bd", "-mx=1"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        arguments.push_back(archive);
        // The trailing "/." stores the content of the folder without a leading "source/", so the
        // paths in an extracted tree equal those of Tree(source_).
        arguments.push_back(source_.string() + "/.");
        // The ASSERT macros need a function that returns void, so a failed packing is recorded
        // here and the test goes on with the archive name.
        EXPECT_TRUE(Run7zz(arguments)) << name;
        return archive;
    }

    static int Blocks(const std::string& archive) {
        const auto listing = test::RunProgram({"7zz", "l", "-slt", archive});
        // The leading line break ties the match to the start of a line. The searched text is 10
        // characters long, hence at + 10 below, and atoi stops after the digits. A listing without
        // the line counts as 0.
        const std::size_t at = listing.out.find("\nBlocks = ");
        return at == std::string::npos ? 0 : std::atoi(listing.out.c_str() + at + 10);
    }

    TempDir dir_;
    fs::path source_;
    ArchiveExtractor archiver_;
};

TEST_F(ExtractArchives, SevenZipOfOneAndSeveralBlocksAndZip) {
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        int blocks;  // 0: not a 7z archive
    };
    // -ms=on puts the files into one solid block, while -ms=1m limits a block to about 1 MB, which
    // the 5 MiB of random data must exceed.
    const Case cases[] = {
        {"one.7z", {"-t7z", "-mx=1", "-ms=on", "-mmt=1"}, 1},
        {"several.7z", {"-t7z", "-mx=1", "-ms=1m", "-mmt=2"}, 2},
        {"package.zip", {"-tzip", "-mx=1"}, 0},
    };
    // One snapshot serves all three cases, because the archives and targets lie beside source_ and
    // not in it.
    const auto expected = Tree(source_);
    for (const Case& c : cases) {
        const std::string archive = Pack(c.name, c.switches);
        if (c.blocks == 1) {
            EXPECT_EQ(Blocks(archive), 1);
        } else if (c.blocks > 1) {
            // How many blocks come out is up to 7-Zip, so only the lower bound is checked.
            EXPECT_GE(Blocks(archive), c.blocks);
        }
        // The install directory is a GBK text with a blank; the files land under its UTF-8
        // name.
        const Text target = dir_.path().string() + "/" + Utf8ToGbk(c.name) + " 游戏"_gbk;
        std::vector<std::pair<int, int>> reports;
        ExtractOptions options = InstallExtractOptions();
        options.progressRoutine = [&](int state, int percent) {
            reports.emplace_back(state, percent);
        };
        EXPECT_EQ(archiver_.Extract(nullptr, archive, target, options), kExtractSuccess) << c.name;
        const fs::path installed = dir_.path() / (std::string(c.name) + " 游戏");
        EXPECT_EQ(Tree(installed), expected) << c.name;
        // A program stays a program, and files keep their times (zip keeps even seconds).
        EXPECT_EQ(fs::status(installed / "data" / "start.sh").permissions(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec)
            << c.name;
        const auto drift = fs::last_write_time(installed / "data" / "pack2.pak") -
                           fs::last_write_time(source_ / "data" / "pack2.pak");
        EXPECT_LE(std::chrono::abs(drift), std::chrono::seconds(2)) << c.name;
        // This has to stop the test, because back() on an empty vector is undefined.
        ASSERT_FALSE(reports.empty()) << c.name;
        // The closing report is state 2 with percent 0, not 100, so a listener must recognise the
        // end by the state.
        EXPECT_EQ(reports.back(), std::make_pair(2, 0)) << c.name;
        for (const auto& [state, percent] : reports) {
            EXPECT_TRUE(percent >= 0 && percent <= 100) << c.name << " " << percent;
        }
        // A file begins (state 0) and completes at 100 percent somewhere along the way.
        EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(0, 0)), reports.end())
            << c.name;
    }
}

TEST_F(ExtractArchives, PasswordProtected) {
    // -mhe=on encrypts the file list of the 7z as well, while the zip leaves its names readable
    // and encrypts the content. A wrong password is therefore met at different stages.
    for (const auto& [name, switches] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"locked.7z", {"-t7z", "-mx=1", "-ps3cret", "-mhe=on"}},
             {"locked.zip", {"-tzip", "-mx=1", "-ps3cret", "-mem=AES256"}},
         }) {
        const std::string archive = Pack(name, switches);
        ExtractOptions options = InstallExtractOptions();
        options.password = "wrong";
        EXPECT_EQ(
            archiver_.Extract(nullptr, archive, (dir_.path() / (name + "-bad")).string(), options),
            kExtractError)
            << name;
        options.password = "s3cret";
        // Each attempt has its own folder, so nothing left by the wrong password can end up in the
        // tree compared here.
        const fs::path good = dir_.path() / (name + "-good");
        EXPECT_EQ(archiver_.Extract(nullptr, archive, good.string(), options), kExtractSuccess)
            << name;
        EXPECT_EQ(Tree(good), Tree(source_)) << name;
        // No password at all: the library cannot ask, so it fails instead of waiting.
        EXPECT_EQ(archiver_.Extract(nullptr, archive, (dir_.path() / (name + "-none")).string(),
                                    InstallExtractOptions()),
                  kExtractError)
            << name;
    }
}

TEST_F(ExtractArchives, IncludeNamesSelectFiles) {
    for (const char* name : {"sel.7z", "sel.zip"}) {
        const std::string archive =
            Pack(name, {std::string("-t") + (std::string(name).ends_with("zip") ? "zip" : "7z")});
        ExtractOptions options = InstallExtractOptions();
        // With recursion on, the bare name matches at any depth, so it picks both a.txt and
        // data/a.txt. The name with a path picks that one file, and its backslashes match the
        // archive's slashes.
        options.includeNames = {"a.txt", "data\\maps\\map1.txt"};
        const fs::path target = dir_.path() / (std::string(name) + "-out");
        EXPECT_EQ(archiver_.Extract(nullptr, archive, target.string(), options), kExtractSuccess);
        const std::map<std::string, std::string> expected = {
            {"a.txt", ""}, {"data/a.txt", ""}, {"data/maps/map1.txt", ""}};
        auto tree = Tree(target);
        // Only the paths matter here, so sizes and hashes are blanked to equal the empty values in
        // expected.
        for (auto& [path, summary] : tree) {
            summary.clear();
        }
        EXPECT_EQ(tree, expected) << name;
        EXPECT_EQ(ReadFile(target / "data/a.txt"), "nested");
    }
}

// The steps build on each other: every extraction goes into the same folder and finds what the one
// before left, so their order matters.
TEST_F(ExtractArchives, OverwriteModes) {
    for (const char* name : {"ow.7z", "ow.zip"}) {
        const std::string archive =
            Pack(name, {std::string("-t") + (std::string(name).ends_with("zip") ? "zip" : "7z")});
        const fs::path target = dir_.path() / (std::string(name) + "-out");
        fs::create_directories(target);
        std::ofstream(target / "a.txt") << "old";
        ExtractOptions options = InstallExtractOptions();
        options.overwriteMode = 2;  // keep what is there
        options.includeNames = {"a.txt"};
        // Without recursion a.txt means the top file alone, which the check for a missing data
        // folder confirms below.
        options.noRecurse = 1;
        EXPECT_EQ(archiver_.Extract(nullptr, archive, target.string(), options), kExtractSuccess);
        EXPECT_EQ(ReadFile(target / "a.txt"), "old") << name;
        options.overwriteMode = 1;
        EXPECT_EQ(archiver_.Extract(nullptr, archive, target.string(), options), kExtractSuccess);
        EXPECT_EQ(ReadFile(target / "a.txt"), "top") << name;
        EXPECT_FALSE(fs::exists(target / "data")) << name;
        // Renaming: the new file beside the old one (-aou), or the old one out of its way
        // (-aot), with the first free number.
        std::ofstream(target / "a.txt", std::ios::trunc) << "old";
        // With a_1.txt taken, the first free number is 2, so mode 3 writes the archive's file to
        // a_2.txt.
        std::ofstream(target / "a_1.txt") << "taken";
        options.overwriteMode = 3;
        EXPECT_EQ(archiver_.Extract(nullptr, archive, target.string(), options), kExtractSuccess);
        EXPECT_EQ(ReadFile(target / "a.txt"), "old") << name;
        EXPECT_EQ(ReadFile(target / "a_2.txt"), "top") << name;
        // Now 1 and 2 are both in use, so the old a.txt moves to a_3.txt and the archive's file
        // takes its name.
        options.overwriteMode = 4;
        EXPECT_EQ(archiver_.Extract(nullptr, archive, target.string(), options), kExtractSuccess);
        EXPECT_EQ(ReadFile(target / "a.txt"), "top") << name;
        EXPECT_EQ(ReadFile(target / "a_3.txt"), "old") << name;
        EXPECT_EQ(ReadFile(target / "a_1.txt"), "taken") << name;
    }
}

TEST_F(ExtractArchives, DamagedOrMissingArchiveFails) {
    const std::string archive = Pack("damaged.7z", {"-t7z", "-mx=1"});
    std::string bytes = ReadFile(archive);
    // Starting at 100 spares the 32-byte start header, and stopping halfway spares the file list
    // that a 7z keeps at its end. The archive still opens, and the failure comes from the packed
    // data.
    for (std::size_t i = 100; i < bytes.size() / 2; i += 997) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    }
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(archiver_.Extract(nullptr, archive, (dir_.path() / "d-out").string(),
                                InstallExtractOptions()),
              kExtractError);
    EXPECT_EQ(archiver_.Extract(nullptr, (dir_.path() / "missing.zip").string(),
                                (dir_.path() / "m-out").string(), InstallExtractOptions()),
              kExtractError);
}

}  // namespace
}  // namespace corvane
