/*
 * Checks the record an installation leaves in its folder, from writing it to relying on it later.
 * The package's directory yields the paths, sizes and CRCs, which are saved with the package's
 * identity as .corvane/installed.json; loading parses that file and refuses it as a whole when a
 * rule is broken. Verification then compares the loaded list with the files on disk, and a later
 * installation uses it to remove what the new package dropped. Recording comes after extraction,
 * because the installed files must already be in place. The tests work on real archives in
 * temporary folders, and damage either the files, the record or the zip's directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/installer/install_record.h"
#include "core/installer/package_directory.h"
#include "core/installer/record_writer.h"
#include "core/installer/verify_command.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The checksum starts from 0, so an empty string yields 0, which is what the empty readme.txt is
// expected to have in the record.
std::uint32_t Crc(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// A package extracted into its install folder by 7-Zip, as an installation leaves it.
struct Installed {
    // The package and the install folder both live below this directory, which owns them and must
    // outlive their use in a test.
    test::TempDir dir;
    fs::path package;
    fs::path install;
    // Five entries give four recorded files, since the folder is not listed. "./odd//name.txt"
    // checks that a path is normalised: the record must hold it as "odd/name.txt".
    std::vector<test::ArchiveEntry> entries = {
        test::DirEntry("bin/"), test::FileEntry("bin/game", std::string(5000, 'g')),
        test::FileEntry("data/levels.dat", "level one\nlevel two\n"),
        test::FileEntry("readme.txt", ""), test::FileEntry("./odd//name.txt", "odd")};

    // The checks are EXPECT because the ASSERT macros cannot be used in a constructor. A failed
    // extraction is therefore reported, but the test body still runs.
    explicit Installed(const std::string& format) {
        package = dir.path() / ("game." + format);
        install = dir.path() / "install";
        fs::create_directories(install);
        EXPECT_TRUE(test::WriteArchive(package.string(), format, entries));
        // 7-Zip takes the output folder joined to -o without a space, and -y answers its questions
        // so that the run cannot stop to wait for input.
        EXPECT_TRUE(test::Run7zz({"x", "-y", "-bd", "-o" + install.string(), package.string()}));
    }
};

TEST(InstallRecord, WrittenFromTheArchivesDirectoryForZipAnd7z) {
    for (const std::string format : {"zip", "7z"}) {
        SCOPED_TRACE(format);
        Installed installed(format);
        // The digest is made up and does not belong to the archive. Recording stores the identity
        // it is handed, and the loaded record must return it unchanged.
        PackageIdentity identity{"sha-256=" + std::string(64, 'a'), 1234, "\"v1\"", ""};
        std::string error;
        ASSERT_TRUE(RecordInstallation(installed.package, installed.install, identity, error))
            << error;
        InstallRecord record;
        ASSERT_EQ(LoadInstallRecord(installed.install, record, error), RecordState::Loaded)
            << error;
        EXPECT_EQ(record.package.digest, identity.digest);
        EXPECT_EQ(record.package.etag, "\"v1\"");
        // Keying by path makes the comparison independent of the order in which the two formats
        // list their entries.
        std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> files;
        for (const RecordedFile& file : record.files) {
            files[file.path] = {file.size, file.crc32};
            // A record without a time loads as 0, so a nonzero value shows that the file's time
            // was really stored.
            EXPECT_NE(file.mtimeNs, 0) << file.path;
        }
        const std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> expected = {
            {"bin/game", {5000, Crc(std::string(5000, 'g'))}},
            {"data/levels.dat", {20, Crc("level one\nlevel two\n")}},
            {"readme.txt", {0, 0}},
            {"odd/name.txt", {3, Crc("odd")}}};
        EXPECT_EQ(files, expected);
        EXPECT_TRUE(VerifyInstallation(installed.install, record, true).empty());
        // The record itself was written whole: no temporary file stays beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(installed.install / ".corvane"),
                                fs::directory_iterator()),
                  1);
    }
}

// The first call leaves a valid record, so Missing at the end proves that the failed call deleted
// it. Left in place, it would describe an earlier package as the installed one.
TEST(InstallRecord, APackageWithoutAReadableDirectoryRemovesAnOlderRecord) {
    Installed installed("zip");
    std::string error;
    ASSERT_TRUE(RecordInstallation(installed.package, installed.install, {}, error));
    const fs::path tar = installed.dir.path() / "game.tar";
    ASSERT_TRUE(test::WriteArchive(tar.string(), "tar", installed.entries));
    EXPECT_FALSE(RecordInstallation(tar, installed.install, {}, error));
    InstallRecord record;
    EXPECT_EQ(LoadInstallRecord(installed.install, record, error), RecordState::Missing);
}

// Where both sides have a digest it decides alone: equal digests match despite sizes 10 and 99,
// and different ones fail despite equal size and ETag. Without digests the sizes must agree and so
// must the ETag; Last-Modified counts only when neither side has an ETag, so an ETag on one side
// alone means a different package.
TEST(InstallRecord, IdentityComparesDigestElseSizeWithEtagOrLastModified) {
    struct Case {
        PackageIdentity recorded, offered;
        bool same;
    };
    const std::vector<Case> cases = {
        {{"sha-256=aa", 10, "", ""}, {"sha-256=aa", 99, "", ""}, true},
        {{"sha-256=aa", 10, "\"e\"", ""}, {"sha-256=bb", 10, "\"e\"", ""}, false},
        {{"", 10, "\"e\"", ""}, {"", 10, "\"e\"", ""}, true},
        {{"", 10, "\"e\"", ""}, {"", 11, "\"e\"", ""}, false},
        {{"", 10, "\"e\"", ""}, {"", 10, "\"f\"", ""}, false},
        {{"", 10, "", "Mon, 01 Jan 2024"}, {"", 10, "", "Mon, 01 Jan 2024"}, true},
        {{"", 10, "", "Mon, 01 Jan 2024"}, {"", 10, "\"e\"", "Mon, 01 Jan 2024"}, false},
        {{"", 10, "", ""}, {"", 10, "", ""}, false},  // size alone proves nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameIdentity(c.recorded, c.offered), c.same)
            << c.recorded.digest << c.recorded.etag << " / " << c.offered.digest << c.offered.etag;
    }
}

TEST(InstallRecord, RecordsThatAreNotTheProgramsAreRefused) {
    // Wraps the entries in an otherwise valid record, so that a refusal can only come from the
    // entries themselves.
    auto recordWith = [](const std::string& files) {
        return R"({"format": 1, "package": {"digest": "", "size": 5, "etag": "", )"
               R"("lastModified": ""}, "files": [)" +
               files + "]}";
    };
    // The path is inserted without JSON escaping, so it must not contain quotes or backslashes.
    auto entry = [](const std::string& path) {
        return R"({"path": ")" + path + R"(", "size": 1, "crc32": "00000000"})";
    };
    // Each text is paired with a part of the error it must produce. A path has to stay inside the
    // install folder, be free of "." steps, keep out of .corvane and appear once; size, CRC and
    // path are required for each file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{not json", "not valid JSON"},
        {"[]", "no \"format\""},
        {recordWith(entry("../outside")), "../outside"},
        {recordWith(entry("/etc/passwd")), "/etc/passwd"},
        {recordWith(entry("a/./b")), "a/./b"},
        {recordWith(entry(".corvane/installed.json")), ".corvane"},
        {recordWith(entry("a") + "," + entry("a")), "twice"},
        {recordWith(R"({"path": "a", "size": -1, "crc32": "00000000"})"), "lacks"},
        {recordWith(R"({"path": "a", "size": 1, "crc32": "xyz"})"), "8 hexadecimal"},
        // Nested far deeper than a record nests, where the record's form says nothing (a
        // value it does not know) and where it does: refused at the first level too many.
        {R"({"format": 1, "x": )" + std::string(200000, '[') + std::string(200000, ']') + "}",
         "nested too deep"},
        {std::string(200000, '[') + std::string(200000, ']'), "no \"format\""},
        {recordWith(entry("a") + "," + std::string(100, '[')), "lacks"},
        {R"({"format": 1, "files": [], "package": {"digest": "", "size": 5, "etag": ""}})",
         "lastModified"},
        {recordWith(entry("a") + R"(, {"size": 1, "crc32": "00000000"})"), "lacks"},
        {recordWith(entry("a")) + "]", "not valid JSON"},
    };
    test::TempDir dir;
    fs::create_directories(dir.path() / ".corvane");
    for (const auto& [text, reason] : cases) {
        // Some inputs are 400000 brackets long, so the trace shows only their start.
        SCOPED_TRACE(text.substr(0, 200));
        dir.Write(".corvane/installed.json", text);
        InstallRecord record;
        std::string error;
        EXPECT_EQ(LoadInstallRecord(dir.path(), record, error), RecordState::Invalid);
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        // In several cases a valid entry "a" comes before the bad one. A refused record must still
        // hand back no files, so that a caller cannot act on half a list.
        EXPECT_TRUE(record.files.empty());
    }
    // Brackets inside names are names.
    dir.Write(".corvane/installed.json",
              recordWith(entry("a/b c") + "," + entry(std::string(40, '[') + "d")));
    InstallRecord record;
    std::string error;
    EXPECT_EQ(LoadInstallRecord(dir.path(), record, error), RecordState::Loaded) << error;
    EXPECT_EQ(record.files.size(), 2u);
}

// Records written by earlier versions (a tree dumped with indentation, keys in its own order)
// and by later ones (fields this version does not know, at every level) are read alike.
TEST(InstallRecord, RecordsOfOtherVersionsAreRead) {
    const std::vector<std::string> texts = {
        // As the tree writer of earlier versions laid it out.
        "{\n \"files\": [\n  {\n   \"crc32\": \"0A0B0C0D\",\n   \"mtimeNs\": 17,\n"
        "   \"path\": \"bin/game\",\n   \"size\": 5000\n  },\n  {\n   \"crc32\": "
        "\"00000000\",\n   \"path\": \"readme.txt\",\n   \"size\": 0\n  }\n ],\n \"format\": "
        "1,\n \"package\": {\n  \"digest\": \"\",\n  \"etag\": \"\\\"v1\\\"\",\n  "
        "\"lastModified\": \"\",\n  \"size\": 1234\n }\n}\n",
        // Fields of a later version, nested as it likes.
        R"({"format": 1, "note": {"a": [1, {"b": null}]}, "package": {"digest": "", )"
        R"("size": 1234, "etag": "\"v1\"", "lastModified": "", "mirrors": ["x"]}, )"
        R"("files": [{"path": "bin/game", "size": 5000, "crc32": "0a0b0c0d", "mtimeNs": 17, )"
        R"("mode": {"unix": 493}}, {"size": 0, "crc32": "00000000", "path": "readme.txt"}]})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        InstallRecord record;
        std::string error;
        ASSERT_TRUE(ParseInstallRecord(text, record, error)) << error;
        EXPECT_EQ(record.package.size, 1234u);
        EXPECT_EQ(record.package.etag, "\"v1\"");
        ASSERT_EQ(record.files.size(), 2u);
        EXPECT_EQ(record.files[0].path, "bin/game");
        EXPECT_EQ(record.files[0].size, 5000u);
        // The first text spells the CRC in capitals and the second in small letters; both must
        // parse to the same number.
        EXPECT_EQ(record.files[0].crc32, 0x0A0B0C0Du);
        EXPECT_EQ(record.files[0].mtimeNs, 17);
        EXPECT_EQ(record.files[1].path, "readme.txt");
        // The time is optional: neither text gives one for readme.txt, and it reads as 0, whereas
        // a missing size or CRC refuses the record.
        EXPECT_EQ(record.files[1].mtimeNs, 0);
        // What this version writes of it reads back the same.
        InstallRecord again;
        ASSERT_TRUE(ParseInstallRecord(InstallRecordJson(record), again, error)) << error;
        ASSERT_EQ(again.files.size(), 2u);
        EXPECT_EQ(again.files[0].path, "bin/game");
        EXPECT_EQ(again.files[0].mtimeNs, 17);
        // The ETag contains quotes, so it survives the round trip only if the writer escapes them.
        EXPECT_EQ(again.package.etag, record.package.etag);
    }
}

// A record larger than any record is refused before it is read; a file that grows past the
// limit while it is read is refused too, and nothing of it is handed back.
TEST(InstallRecord, ARecordLargerThanAnyRecordIsRefusedUnread) {
    test::TempDir dir;
    fs::create_directories(dir.path() / ".corvane");
    const fs::path path = RecordPath(dir.path());
    {
        // The inner block closes the stream, so that all bytes are on disk before the size is
        // measured.
        std::ofstream out(path, std::ios::binary);
        out << R"({"format": 1, "package": {"digest": "", "size": 5, "etag": "", )"
            << R"("lastModified": ""}, "files": [)";
        // About 53 bytes per entry times 700000 make some 37 million bytes, above the 33554432 of
        // 32 MiB. The text is valid JSON otherwise.
        for (int i = 0; i < 700000; ++i) {
            out << R"({"path": "d/)" << i << R"(", "size": 1, "crc32": "00000000"},)";
        }
        out << R"({"path": "end", "size": 1, "crc32": "00000000"}]})";
    }
    ASSERT_GT(fs::file_size(path), 32u << 20);
    InstallRecord record;
    std::string error;
    EXPECT_EQ(LoadInstallRecord(dir.path(), record, error), RecordState::Invalid);
    // The file also lists more than 500000 entries. An error about the size therefore shows that
    // this limit was applied before the entries were counted.
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    EXPECT_TRUE(record.files.empty());

    // Within the size, more files than any game ships.
    std::string many = R"({"format": 1, "package": {"digest": "", "size": 5, "etag": "", )"
                       R"("lastModified": ""}, "files": [)";
    // The loop includes its bound and so writes 500001 entries, one above the limit. Written
    // without spaces they take about 24 million bytes, which keeps the text within the size limit
    // and leaves the count as the only reason to refuse it.
    for (int i = 0; i <= 500000; ++i) {
        many += R"({"path":"d/)" + std::to_string(i) + R"(","size":1,"crc32":"00000000"},)";
    }
    // Each entry ends in a comma; the last one is overwritten with the bracket that closes the
    // list.
    many.back() = ']';
    many += "}";
    ASSERT_LT(many.size(), 32u << 20);
    EXPECT_FALSE(ParseInstallRecord(many, record, error));
    EXPECT_NE(error.find("more than 500000 files"), std::string::npos) << error;
    EXPECT_TRUE(record.files.empty());
}

// Something else under the record's name is refused at once, never waited on.
TEST(InstallRecord, ARecordThatIsNoFileIsRefusedAtOnce) {
    test::TempDir dir;
    fs::create_directories(dir.path() / ".corvane");
    const fs::path record = dir.path() / ".corvane" / "installed.json";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A loader that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
    InstallRecord loaded;
    std::string error;
    EXPECT_EQ(LoadInstallRecord(dir.path(), loaded, error), RecordState::Invalid);
    EXPECT_NE(error.find("regular file"), std::string::npos) << error;
    fs::remove(record);
    fs::create_directory(record);
    EXPECT_EQ(LoadInstallRecord(dir.path(), loaded, error), RecordState::Invalid);
}

// The exit code tells the outcomes apart: 0 when the files are whole, 1 when some are missing or
// damaged, 2 when nothing could be checked because the record or the arguments are unusable.
TEST(VerifyCommand, ReportsMissingAndDamagedFilesAndTouchesNothingOfAnUntrustedRecord) {
    Installed installed("zip");
    std::string error;
    ASSERT_TRUE(RecordInstallation(installed.package, installed.install, {}, error));
    const std::vector<std::string> args = {"--install-dir", installed.install.string()};
    std::ostringstream out, err;
    EXPECT_EQ(RunVerifyCommand(args, out, err), 0);
    EXPECT_EQ(out.str(), "all 4 files are whole\n");

    // Same size, other bytes: only the CRC tells.
    {
        // Opening for reading and writing keeps the content; writing alone would truncate the
        // file. One 'g' is replaced at offset 100 and the size stays 5000.
        std::fstream game(installed.install / "bin/game", std::ios::in | std::ios::out);
        game.seekp(100);
        game << 'X';
    }
    fs::remove(installed.install / "data/levels.dat");
    // A file the record does not list is the user's own, and no damage.
    std::ofstream(installed.install / "saves.dat") << "mine";
    // Empties the collected output, so that the next comparison sees only the coming run.
    out.str({});
    EXPECT_EQ(RunVerifyCommand(args, out, err), 1);
    EXPECT_EQ(out.str(),
              "damaged: bin/game\nmissing: data/levels.dat\n2 of 4 files are missing or "
              "damaged\n");

    const std::string edited = R"({"format": 1, "package": {"digest": "", "size": 1, "etag": "",)"
                               R"( "lastModified": ""}, "files": [{"path": "../saves.dat",)"
                               R"( "size": 1, "crc32": "00000000"}]})";
    std::ofstream(RecordPath(installed.install)) << edited;
    out.str({});
    err.str({});
    // One bad path condemns the whole record. The command stops before reporting on any file,
    // which is why the standard output stays empty.
    EXPECT_EQ(RunVerifyCommand(args, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("cannot be trusted"), std::string::npos) << err.str();
    EXPECT_EQ(test::ReadFile(installed.install / "saves.dat"), "mine");

    err.str({});
    // The parent folder exists but has no record of its own, and this gets a different message
    // from a record that is refused.
    EXPECT_EQ(RunVerifyCommand({"--install-dir", installed.dir.path().string()}, out, err), 2);
    EXPECT_NE(err.str().find("holds no record"), std::string::npos) << err.str();
    EXPECT_EQ(RunVerifyCommand({"--install"}, out, err), 2);
}

TEST(PackageDirectory, ZipDirectoriesThatLieAreRefused) {
    test::TempDir dir;
    const std::string path = dir.File("p.zip");
    ASSERT_TRUE(test::WriteArchive(path, "zip",
                                   {test::FileEntry("a", std::string(3000, 'a')),
                                    test::FileEntry("b", std::string(3000, 'b'))}));
    std::string bytes = test::ReadFile(path);
    const std::size_t central = bytes.find("PK\x01\x02");
    const std::size_t second = bytes.find("PK\x01\x02", central + 4);
    // One check covers both searches: if the first signature were absent, the second search would
    // find nothing either.
    ASSERT_NE(second, std::string::npos);
    // Zip numbers are little-endian, so the lowest byte goes first: 100000 is 0x000186A0 and is
    // written as A0 86 01 00.
    auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
        }
    };
    struct Case {
        std::string name;
        std::function<void(std::string&)> edit;
        std::string reason;
    };
    // In a central directory header the compressed size is at byte 20 and the offset of the local
    // header at byte 42. Setting the second entry's offset to 0 puts it where the first begins; a
    // compressed size of 100000 runs far past the end of an archive holding two files of 3000
    // bytes.
    const std::vector<Case> cases = {
        {"offset beyond the file", [&](std::string& s) { put32(s, second + 42, 0x7fffffff); },
         "beyond"},
        {"two entries at one place", [&](std::string& s) { put32(s, second + 42, 0); }, "overlap"},
        {"compressed size past the next entry",
         [&](std::string& s) { put32(s, central + 20, 100000); }, "beyond"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy, so the lies do not add up and the reason found belongs to
        // one change.
        std::string lying = bytes;
        c.edit(lying);
        const std::string lyingPath = dir.Write("lying.zip", lying);
        PackageDirectory directory;
        std::string error;
        EXPECT_FALSE(ReadPackageDirectory(lyingPath, directory, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    PackageDirectory directory;
    std::string error;
    ASSERT_TRUE(ReadPackageDirectory(path, directory, error)) << error;
    ASSERT_EQ(directory.entries.size(), 2u);
    // In an honest archive the first entry's span ends exactly where the second entry's local
    // header starts, with neither a gap nor an overlap.
    EXPECT_EQ(directory.entries[0].spanEnd, directory.entries[1].localOffset);
}

// A new version installed whole over a recorded one (an update that fell back to the whole
// download) takes away what the old record lists and the new package no longer holds, as the
// update would have; the player's own files stay, and nothing is removed through a folder
// that has become a link to elsewhere.
TEST(InstallRecord, AWholeInstallationOverAnOlderOneRemovesWhatItDropped) {
    Installed old("zip");
    test::TempDir outside;
    const fs::path elsewhere = outside.path() / "elsewhere.bin";
    std::ofstream(elsewhere) << "not the game's";
    std::string error;
    ASSERT_TRUE(RecordInstallation(old.package, old.install, {"", 1, "\"v1\"", ""}, error))
        << error;
    InstallRecord record;
    ASSERT_EQ(LoadInstallRecord(old.install, record, error), RecordState::Loaded);
    // The old record also listed a file in a folder that is now a link out of the folder.
    fs::create_directories(old.install / "saves");
    std::ofstream(old.install / "saves/player.sav") << "the player's";
    fs::create_symlink(outside.path(), old.install / "linked");
    // The entry gives the true size, 14 bytes, and the true CRC of the outside file. A mismatch
    // therefore cannot be what spares it; only the link on the way can.
    record.files.push_back({"linked/elsewhere.bin", 14, Crc("not the game's"), 0});
    // Saving the extended record makes it the older one that the next RecordInstallation finds.
    ASSERT_TRUE(WriteInstallRecord(old.install, record, error)) << error;

    // Version 2 keeps the game and its readme, drops the levels.
    const fs::path v2 = old.dir.path() / "v2.zip";
    ASSERT_TRUE(test::WriteArchive(
        v2.string(), "zip",
        {test::FileEntry("bin/game", std::string(5000, 'h')), test::FileEntry("readme.txt", "")}));
    ASSERT_TRUE(test::Run7zz({"x", "-y", "-bd", "-o" + old.install.string(), v2.string()}));
    // Extraction only adds and overwrites files, so the removal happens in this call, which has
    // both the older record and the new package's list. It must follow the extraction, as the
    // record describes the files now in place.
    ASSERT_TRUE(RecordInstallation(v2, old.install, {"", 2, "\"v2\"", ""}, error)) << error;

    EXPECT_FALSE(fs::exists(old.install / "data/levels.dat"));
    EXPECT_FALSE(fs::exists(old.install / "odd/name.txt"));
    EXPECT_TRUE(fs::exists(old.install / "bin/game"));
    EXPECT_EQ(test::ReadFile(old.install / "saves/player.sav"), "the player's");
    EXPECT_EQ(test::ReadFile(elsewhere), "not the game's");
    ASSERT_EQ(LoadInstallRecord(old.install, record, error), RecordState::Loaded);
    // Only bin/game and readme.txt remain listed. The entry behind the link leaves the record
    // although its file was not touched.
    EXPECT_EQ(record.files.size(), 2u);
}

// verify reads nothing outside the folder: a recorded file behind a link is damaged, whatever
// it holds.
TEST(VerifyCommand, AFileBehindALinkIsNotRead) {
    Installed installed("zip");
    std::string error;
    ASSERT_TRUE(RecordInstallation(installed.package, installed.install, {"", 1, "", ""}, error));
    test::TempDir outside;
    fs::create_directories(outside.path() / "data");
    // The copy has the same bytes as the recorded file, so size and CRC would match if the link
    // were followed. The damage expected below can only come from the link.
    fs::copy_file(installed.install / "data/levels.dat", outside.path() / "data/levels.dat");
    // The real folder has to go first, since a link cannot be created under a name that is taken.
    fs::remove_all(installed.install / "data");
    fs::create_symlink(outside.path() / "data", installed.install / "data");
    InstallRecord record;
    ASSERT_EQ(LoadInstallRecord(installed.install, record, error), RecordState::Loaded);
    const std::vector<FileDamage> damage = VerifyInstallation(installed.install, record, true);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].path, "data/levels.dat");
}

}  // namespace
}  // namespace corvane
