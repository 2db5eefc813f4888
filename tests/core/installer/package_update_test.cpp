/*
 * Runs package updates against a test server: two versions of a small game are packed by 7-Zip,
 * the first is installed and recorded, and the second is served. Versions holds the folders and
 * builds the request, Update runs it to its end, and the tests then compare the installed tree,
 * the saved record and the ranges the server logged. The order is pack, install, serve, then build
 * the request, since the request reads the install record from disk. The tests at the end write
 * journals by hand or parse them as text and need no server.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/installer/install_record.h"
#include "core/installer/package_directory.h"
#include "core/installer/package_update.h"
#include "core/installer/record_writer.h"
#include "core/installer/update_journal.h"
#include "tests/support/archive_maker.h"
#include "tests/support/game_tree.h"
#include "tests/support/package_server.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Result = UpdateOutcome::Result;

// v1 and v2 of a game as folders, and packages made of them by 7-Zip.
struct Versions {
    // Has to stay the first member: the three paths below are initialised from it, and members are
    // initialised in the order they are declared.
    test::TempDir dir;
    fs::path v1 = dir.path() / "v1";
    fs::path v2 = dir.path() / "v2";
    fs::path install = dir.path() / "install";

    // The tests count on the exact difference made here: three entries changed or new, one
    // removed, and eight parts and the empty file equal in both trees. Another file here changes
    // the counts they expect.
    Versions() {
        for (int i = 0; i < 10; ++i) {
            test::PutFile(v1, "data/part" + std::to_string(i) + ".bin",
                          test::RandomBytes(100000, i));
            // Part 3 gets other bytes of the same size further down, so its size alone does not
            // give the change away. Part 7 gets no v2 file.
            if (i != 3 && i != 7) {
                test::PutFile(v2, "data/part" + std::to_string(i) + ".bin",
                              test::RandomBytes(100000, i));
            }
        }
        test::PutFile(v1, "game.sh", "#!/bin/sh\necho 1\n");
        test::PutFile(v2, "game.sh", "#!/bin/sh\necho 2\n");                    // changed
        test::PutFile(v2, "data/part3.bin", test::RandomBytes(100000, 333));    // changed
        test::PutFile(v2, "data/new/extra.bin", test::RandomBytes(50000, 99));  // new
        // An unchanged file without data, which a 7z keeps without any block. It must not raise
        // the count of changed files.
        test::PutFile(v1, "empty.txt", "");
        test::PutFile(v2, "empty.txt", "");
        // part7 is gone in v2.
    }
    // Packs `tree` with 7-Zip's switches for `kind`: "zip", "7z" (a block per file), "solid".
    fs::path Pack(const fs::path& tree, const std::string& kind) {
        // The tree's folder name and the kind go into the name, so packages of both versions can
        // lie side by side: v1 as "solid" becomes v1-solid.7z.
        const fs::path out =
            dir.path() / (tree.filename().string() + "-" + kind + (kind == "zip" ? ".zip" : ".7z"));
        std::vector<std::string> args = {"a", "-bd", "-mx=1"};
        if (kind == "zip") {
            args.push_back("-tzip");
        } else {
            // In a solid 7z files share a block and one changed file costs the whole block. With
            // -ms=off a changed file can be fetched by its own block.
            args.push_back(kind == "solid" ? "-ms=on" : "-ms=off");
        }
        args.push_back(out.string());
        // The trailing "/." packs what is in the tree without the tree's own folder, so entries
        // are named game.sh and not v1/game.sh.
        args.push_back(tree.string() + "/.");
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return a path.
        EXPECT_TRUE(test::Run7zz(args));
        return out;
    }
    // Installs `package` as an installation would, with its record.
    void Install(const fs::path& package, const PackageIdentity& identity) {
        // A failed ASSERT in here leaves only this function. The calling test goes on, and fails
        // again when it loads the record.
        fs::create_directories(install);
        ASSERT_TRUE(test::Run7zz({"x", "-y", "-bd", "-o" + install.string(), package.string()}));
        std::string error;
        ASSERT_TRUE(RecordInstallation(package, install, identity, error)) << error;
        // Made after the recording and in neither package, so it stands for a file the update
        // knows nothing about and has to leave alone.
        fs::create_directories(install / "saves");
        std::ofstream(install / "saves/user.sav") << "the user's own";
    }
    // Reads the record from disk at every call, so a test sees what the last update or recovery
    // saved. A failed load is reported, and the caller still gets a record to go on with.
    InstallRecord Record() const {
        InstallRecord record;
        std::string error;
        EXPECT_EQ(LoadInstallRecord(install, record, error), RecordState::Loaded) << error;
        return record;
    }
    // Takes the record as it is at this moment: a request built after an update carries the new
    // version's ETag. The damage list stays empty unless the test fills it in.
    UpdateRequest Request(const std::string& url) const {
        UpdateRequest request;
        request.package.url = url;
        request.installDir = install;
        request.record = Record();
        return request;
    }
};

// The third field is the ETag, and its quotes belong to the value, as they do in the HTTP header.
// It has to equal what a server of v1 announces for the install to count as current.
PackageIdentity V1Identity(const fs::path& package) {
    return {"", fs::file_size(package), "\"v1\"", ""};
}

// For runs that nobody stops or watches: the flag stays false and no progress callback is given.
UpdateOutcome Update(const UpdateRequest& request) {
    std::atomic<bool> cancel{false};
    return RunPackageUpdate(request, cancel, {});
}

class PackageUpdateTest : public ::testing::Test {
  protected:
    // Runs once before the first test of this suite, while no worker thread exists yet, as
    // libcurl's global setup asks. The tests under the plain PackageUpdate name do not go through
    // here; they only touch local files.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
};

TEST_F(PackageUpdateTest, OnlyTheChangedEntriesAreFetchedAndTheTreeBecomesV2) {
    for (const std::string kind : {"zip", "7z"}) {
        SCOPED_TRACE(kind);
        // Built anew for each kind, so the second round starts from a v1 install and not from the
        // tree the first one updated.
        Versions versions;
        const fs::path p1 = versions.Pack(versions.v1, kind);
        const fs::path p2 = versions.Pack(versions.v2, kind);
        versions.Install(p1, V1Identity(p1));
        const std::string v2Bytes = test::ReadFile(p2);
        test::PackageServer server(v2Bytes, "/game", {.etag = "\"v2\""});

        const UpdateOutcome outcome = Update(versions.Request(server.Url()));

        ASSERT_EQ(outcome.result, Result::Updated) << outcome.message;
        // A new file counts as changed: game.sh, part3.bin and extra.bin make three. The one
        // removed is part7.bin.
        EXPECT_EQ(outcome.changedFiles, 3u);
        EXPECT_EQ(outcome.removedFiles, 1u);
        EXPECT_EQ(test::GameTree(versions.install), test::GameTree(versions.v2));
        // Checked apart from the tree comparison, which holds against v2 although v2 has no saves
        // folder.
        EXPECT_EQ(test::ReadFile(versions.install / "saves/user.sav"), "the user's own");
        EXPECT_FALSE(fs::exists(UpdateFolder(versions.install)));
        // The new record describes v2, and the tree passes it.
        const InstallRecord record = versions.Record();
        EXPECT_EQ(record.package.etag, "\"v2\"");
        EXPECT_EQ(record.files.size(), test::GameTree(versions.v2).size());
        EXPECT_TRUE(VerifyInstallation(versions.install, record, true).empty());

        // Every byte asked for is the directory's or a changed entry's (its block's).
        PackageDirectory directory;
        std::string error;
        ASSERT_TRUE(ReadPackageDirectory(p2, directory, error)) << error;
        // Ranges run from their first byte up to, but not including, their end, here and in the
        // server's log: {0, 1} is one byte.
        std::vector<ByteRange> allowed = {{0, 32}};
        for (const PackageEntry& entry : directory.entries) {
            const bool changedEntry = entry.path == "game.sh" || entry.path == "data/part3.bin" ||
                                      entry.path == "data/new/extra.bin";
            if (!changedEntry) {
                continue;
            }
            if (kind == "zip") {
                allowed.emplace_back(entry.localOffset, entry.spanEnd);
            } else {
                // at() throws on an index without a block, as an entry without data might have.
                // The three changed entries all have data, so they have a block.
                const PackageBlock& block = directory.blocks.at(entry.block);
                allowed.emplace_back(block.offset, block.offset + block.length);
            }
        }
        // A 7z keeps its header behind the packed blocks, so whatever starts at or after the last
        // block's end is directory. A zip does not use this value.
        const std::uint64_t blocksEnd =
            kind == "zip" ? 0 : directory.blocks.back().offset + directory.blocks.back().length;
        std::uint64_t asked = 0;
        for (const auto& [from, to] : server.RequestRanges()) {
            asked += to - from;
            // A request has to lie inside a single allowed range. One that ran on from a changed
            // entry into an unchanged neighbour would match none of them.
            const bool inAllowed = std::any_of(allowed.begin(), allowed.end(), [&](auto range) {
                return from >= range.first && to <= range.second;
            });
            // The directory lies past every entry's bytes.
            const bool directoryBytes = kind == "zip"
                                            ? from >= directory.directoryRanges.front().first ||
                                                  from >= v2Bytes.size() - 65536 - 22 - 20
                                            : from >= blocksEnd;
            EXPECT_TRUE(from == 0 || inAllowed || directoryBytes) << from << "-" << to;
        }
        // In numbers: v2 holds about 950000 bytes of data that hardly compresses, and the changed
        // entries about 150000. Even with the zip's tail of 65578 that stays well below half.
        // Bytes asked for twice count twice.
        EXPECT_LT(asked, v2Bytes.size() / 2) << "asked " << asked << " of " << v2Bytes.size();

        // Asked again, the server's package is the installed one: only the probe goes out.
        test::PackageServer again(v2Bytes, "/game", {.etag = "\"v2\""});
        const UpdateOutcome current = Update(versions.Request(again.Url()));
        EXPECT_EQ(current.result, Result::Current) << current.message;
        ASSERT_EQ(again.RequestRanges().size(), 1u);
        EXPECT_EQ(again.RequestRanges()[0], (ByteRange{0, 1}));
    }
}

// A record without the server's identity (the whole download does not learn the ETag): the
// directory alone shows the files are the package's. Nothing is fetched beyond it, and the
// record takes the ETag, so the next start asks only the one small request.
TEST_F(PackageUpdateTest, ARecordWithoutTheServersIdentityIsFoundCurrentByTheDirectory) {
    for (const std::string kind : {"zip", "7z"}) {
        SCOPED_TRACE(kind);
        Versions versions;
        const fs::path p1 = versions.Pack(versions.v1, kind);
        // The size is known but the ETag is empty, so the server's answer to the probe cannot
        // settle whether the install is current.
        versions.Install(p1, {"", fs::file_size(p1), "", ""});
        const std::string v1Bytes = test::ReadFile(p1);
        PackageDirectory directory;
        std::string error;
        ASSERT_TRUE(ReadPackageDirectory(p1, directory, error)) << error;
        const auto before = test::GameTree(versions.install);
        test::PackageServer server(v1Bytes, "/game", {.etag = "\"v1\""});

        const UpdateOutcome outcome = Update(versions.Request(server.Url()));

        ASSERT_EQ(outcome.result, Result::Current) << outcome.message;
        EXPECT_EQ(test::GameTree(versions.install), before);
        // Current is not a run without effect here: the ETag learned from the server has been
        // saved, while the game's files stayed as they were.
        EXPECT_EQ(versions.Record().package.etag, "\"v1\"");
        EXPECT_FALSE(fs::exists(UpdateFolder(versions.install)));
        // Besides the probe and the first bytes, only what lies past the entries' data (for
        // a zip, the tail where its end header is looked for).
        const std::uint64_t dataEnd =
            kind == "zip" ? std::min<std::uint64_t>(directory.directoryRanges.front().first,
                                                    v1Bytes.size() - 65536 - 22 - 20)
                          : directory.blocks.back().offset + directory.blocks.back().length;
        for (const auto& [from, to] : server.RequestRanges()) {
            // The first half lets the probe {0, 1} and the read of the first bytes pass. Anything
            // else has to start at or after dataEnd.
            EXPECT_TRUE(to <= 32 || from >= dataEnd) << from << "-" << to;
        }

        // Depends on the ETag the first run saved: with it the probe is enough, and the directory
        // is not read again.
        test::PackageServer again(v1Bytes, "/game", {.etag = "\"v1\""});
        EXPECT_EQ(Update(versions.Request(again.Url())).result, Result::Current);
        ASSERT_EQ(again.RequestRanges().size(), 1u);
        EXPECT_EQ(again.RequestRanges()[0], (ByteRange{0, 1}));
    }
}

TEST_F(PackageUpdateTest, ADamagedFileIsFetchedAgainAlone) {
    Versions versions;
    const fs::path p1 = versions.Pack(versions.v1, "zip");
    versions.Install(p1, V1Identity(p1));
    // Opening for writing empties the file first, so 6 bytes remain of 100000 and the size already
    // shows the damage.
    std::ofstream(versions.install / "data/part5.bin", std::ios::binary) << "broken";
    test::PackageServer server(test::ReadFile(p1), "/game", {.etag = "\"v1\""});
    UpdateRequest request = versions.Request(server.Url());
    // The server still offers the recorded ETag, which by itself would make the install current.
    // The damage list is what makes the update fetch the file again.
    request.damage = VerifyInstallation(versions.install, request.record, false);
    ASSERT_EQ(request.damage.size(), 1u);

    const UpdateOutcome outcome = Update(request);

    ASSERT_EQ(outcome.result, Result::Updated) << outcome.message;
    EXPECT_EQ(outcome.changedFiles, 1u);
    EXPECT_EQ(test::GameTree(versions.install), test::GameTree(versions.v1));
}

TEST_F(PackageUpdateTest, WhatCannotBeUpdatedCheaplyOrSafelyLeavesTheOldVersionWhole) {
    struct Case {
        std::string name;
        std::string kind;
        test::PackageServer::Options options;
        // Left empty where the package is served as packed. It runs on a copy in memory after
        // packing, so the directory inside still describes the unspoiled data.
        std::function<void(std::string& v2)> spoil;  // the bytes served as v2
        std::size_t etagChangesAfter;                // requests; 0: never
        std::string message;
    };
    // The cases fail at different stages: on the planned cost, on the server's answer to a range,
    // between two requests, and on the fetched data. The old install has to come through the same
    // way in each. The message is a part of the text expected in the outcome.
    const std::vector<Case> cases = {
        {"a solid 7z", "solid", {.etag = "\"v2\""}, {}, 0, "would fetch"},
        {"a server without ranges",
         "zip",
         {.etag = "\"v2\"", .rangesAsWhole = true},
         {},
         0,
         "does not honour ranges"},
        {"a package replaced between requests",
         "zip",
         {.etag = "\"v2\""},
         {},
         2,
         "changed on the server"},
        {"bytes that do not match the CRC",
         "zip",
         {.etag = "\"v2\""},
         [](std::string& v2) {
             // The data of the changed game.sh (stored, as 7-Zip keeps tiny files) is spoiled.
             const std::size_t at = v2.find("echo 2");
             // This ends only the lambda. It fails if 7-Zip compressed the script, as the text
             // could then not be found in the package.
             ASSERT_NE(at, std::string::npos);
             // Offset 5 in "echo 2" is the digit. Changing one byte in place keeps lengths and
             // offsets valid, so nothing but the checksum can tell.
             v2[at + 5] = '9';
         },
         0,
         "CRC32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Versions versions;
        const fs::path p1 = versions.Pack(versions.v1, c.kind);
        const fs::path p2 = versions.Pack(versions.v2, c.kind);
        versions.Install(p1, V1Identity(p1));
        std::string v2 = test::ReadFile(p2);
        // An empty std::function throws when it is called, so it is tested first.
        if (c.spoil) {
            c.spoil(v2);
        }
        auto server = std::make_unique<test::PackageServer>(v2, "/game", c.options);
        if (c.etagChangesAfter > 0) {
            server->ChangeEtagAfter(c.etagChangesAfter, "\"v3\"");
        }
        const auto before = test::GameTree(versions.install);

        const UpdateOutcome outcome = Update(versions.Request(server->Url()));

        // WholeDownload hands the work back to a full download. It promises that nothing was
        // touched: same tree, same record with the v1 ETag, and no update folder left behind.
        EXPECT_EQ(outcome.result, Result::WholeDownload);
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
        EXPECT_EQ(test::GameTree(versions.install), before);
        EXPECT_TRUE(VerifyInstallation(versions.install, versions.Record(), true).empty());
        EXPECT_FALSE(fs::exists(UpdateFolder(versions.install)));
        EXPECT_EQ(versions.Record().package.etag, "\"v1\"");
    }
}

TEST_F(PackageUpdateTest, ANameOutsideTheFolderInTheNewVersionIsRefused) {
    Versions versions;
    const fs::path p1 = versions.Pack(versions.v1, "zip");
    versions.Install(p1, V1Identity(p1));
    const fs::path p2 = versions.dir.path() / "evil.zip";
    // game.sh is a good entry beside the bad one. It must stay old too, as one bad name refuses
    // the whole package.
    ASSERT_TRUE(test::WriteArchive(
        p2.string(), "zip",
        {test::FileEntry("game.sh", "new"), test::FileEntry("../escaped.txt", "out")}));
    test::PackageServer server(test::ReadFile(p2), "/game", {.etag = "\"v2\""});
    const auto before = test::GameTree(versions.install);

    const UpdateOutcome outcome = Update(versions.Request(server.Url()));

    EXPECT_EQ(outcome.result, Result::WholeDownload);
    EXPECT_NE(outcome.message.find("../escaped.txt"), std::string::npos) << outcome.message;
    // From the install folder, "../escaped.txt" would land exactly here, inside the test's own
    // temporary folder.
    EXPECT_FALSE(fs::exists(versions.dir.path() / "escaped.txt"));
    EXPECT_EQ(test::GameTree(versions.install), before);
}

TEST_F(PackageUpdateTest, AStopDuringTheFetchLeavesTheOldVersionAndAStopDuringTheMovesIsFinished) {
    Versions versions;
    const fs::path p1 = versions.Pack(versions.v1, "zip");
    const fs::path p2 = versions.Pack(versions.v2, "zip");
    versions.Install(p1, V1Identity(p1));
    const auto before = test::GameTree(versions.install);
    {
        // Slow enough that the stop comes while the changed entries are on their way.
        test::PackageServer server(test::ReadFile(p2), "/game",
                                   {.bytesPerSecond = 100000, .etag = "\"v2\""});
        // The worker uses these by reference, so they have to outlive it. The two flags are atomic
        // because both threads touch them; the outcome is read only after the join.
        std::atomic<bool> cancel{false};
        std::atomic<bool> fetching{false};
        UpdateOutcome outcome;
        std::thread worker([&] {
            outcome = RunPackageUpdate(versions.Request(server.Url()), cancel,
                                       [&](const UpdateProgress& p) {
                                           // Bytes to fetch are reported once there is something
                                           // to load, so the stop falls into the fetch and not
                                           // before it.
                                           if (p.toFetch > 0) {
                                               fetching = true;
                                           }
                                       });
        });
        // Waits at most 200 times 25 ms, 5 seconds, then stops the run anyway, so the test cannot
        // hang here. At 100000 bytes a second the changed 150000 take about 1.5 seconds, which
        // leaves room for the stop.
        for (int i = 0; i < 200 && !fetching; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        cancel = true;
        // No ASSERT may come between the thread's start and this join: returning early would
        // destroy a running thread and end the program.
        worker.join();
        EXPECT_EQ(outcome.result, Result::Cancelled) << outcome.message;
        EXPECT_EQ(test::GameTree(versions.install), before);
        EXPECT_TRUE(VerifyInstallation(versions.install, versions.Record(), true).empty());
    }

    // A journal with one file moved and one still staged, as a kill in the middle leaves it.
    const fs::path folder = UpdateFolder(versions.install);
    fs::create_directories(folder / "stage/data");
    std::ofstream(folder / "stage/data/part3.bin", std::ios::binary)
        << test::ReadFile(versions.v2 / "data/part3.bin");
    // This is the move already done: the new game.sh is in place and no staged copy is left,
    // though the journal still lists it. Recovery has to take that as finished and not as a
    // missing file.
    fs::copy_file(versions.v2 / "game.sh", versions.install / "game.sh",
                  fs::copy_options::overwrite_existing);
    PackageDirectory directory;
    std::string error;
    ASSERT_TRUE(ReadPackageDirectory(p2, directory, error));
    const InstallRecord next =
        RecordFromDirectory(directory, {"", 1, "\"v2\"", ""}, versions.install);
    // The stream is a temporary, so the journal is flushed and closed at the end of this
    // statement, before recovery reads it.
    std::ofstream(folder / "journal.json")
        << R"({"moves": ["game.sh", "data/part3.bin", "data/new/extra.bin"], )"
        << R"("removes": ["data/part7.bin"], "record": )" << InstallRecordJson(next) << "}";
    fs::create_directories(folder / "stage/data/new");
    std::ofstream(folder / "stage/data/new/extra.bin", std::ios::binary)
        << test::ReadFile(versions.v2 / "data/new/extra.bin");

    ASSERT_TRUE(RecoverUpdate(versions.install, error)) << error;

    // Reached without a server: the two staged files were moved in, part7.bin was removed, and the
    // journal's own record was saved as the new one.
    EXPECT_EQ(test::GameTree(versions.install), test::GameTree(versions.v2));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(VerifyInstallation(versions.install, versions.Record(), true).empty());
    EXPECT_EQ(versions.Record().package.etag, "\"v2\"");
    EXPECT_EQ(test::ReadFile(versions.install / "saves/user.sav"), "the user's own");
}

// A journal's removals never act through a folder that has become a link out of the install
// folder: what lies there is not the game's.
TEST(PackageUpdate, AJournalRemovesNothingThroughALink) {
    test::TempDir dir;
    test::TempDir outside;
    std::ofstream(outside.path() / "f19.bin") << "elsewhere";
    fs::create_symlink(outside.path(), dir.path() / "data");
    std::ofstream(dir.path() / "gone.bin") << "dropped";
    const fs::path folder = UpdateFolder(dir.path());
    fs::create_directories(folder);
    // The name behind the link comes first, so gone.bin also shows that a skipped removal does not
    // stop the ones after it.
    std::ofstream(folder / "journal.json")
        << R"({"moves": [], "removes": ["data/f19.bin", "gone.bin"], "record": )"
        << InstallRecordJson({}) << "}";
    std::string error;
    // Skipping the linked file is no failure; the recovery still counts as complete.
    ASSERT_TRUE(RecoverUpdate(dir.path(), error)) << error;
    EXPECT_EQ(test::ReadFile(outside.path() / "f19.bin"), "elsewhere");
    EXPECT_FALSE(fs::exists(dir.path() / "gone.bin"));
}

// A journal that is no file of ours, or nested beyond any journal, is damaged: named, and
// never waited on nor followed down.
TEST(PackageUpdate, AJournalThatIsNoJournalIsNamedDamaged) {
    test::TempDir dir;
    const fs::path folder = UpdateFolder(dir.path());
    fs::create_directories(folder);
    const fs::path journal = folder / "journal.json";
    // Opening a FIFO to read blocks until someone writes to it, and nobody does here. Recovery has
    // to notice what it is before a plain open.
    const auto fifo = [&] { ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0); };
    const auto deep = [&] {
        // Well-formed JSON, 300000 arrays deep. A parser that calls itself for each level could
        // run out of stack.
        std::ofstream(journal) << std::string(300000, '[') << std::string(300000, ']');
    };
    for (const auto& make : {std::function<void()>(fifo), std::function<void()>(deep)}) {
        // Removes nothing in the first round, which is no error. In the second it takes the FIFO
        // away; writing to that would block, as it has no reader.
        fs::remove(journal);
        make();
        std::string error;
        EXPECT_FALSE(RecoverUpdate(dir.path(), error));
        EXPECT_NE(error.find("journal is damaged"), std::string::npos) << error;
    }
}

// The journal read back: what the update wrote comes back whole, and a journal of any other
// form is refused with its reason before anything is moved.
TEST(PackageUpdate, JournalsAreReadBackWholeOrRefused) {
    UpdateJournal written;
    // One name is not ASCII, to show that UTF-8 paths survive the way through JSON and back.
    written.moves = {"data/new.bin", "名字/文件.txt"};
    written.removes = {"data/old.bin"};
    written.record.package = {"sha-256=aa", 10, "\"e\"", ""};
    written.record.files = {{"data/new.bin", 3, 0x01020304, 5}, {"名字/文件.txt", 1, 0, 0}};
    UpdateJournal read;
    std::string error;
    ASSERT_TRUE(ParseUpdateJournal(UpdateJournalJson(written), read, error)) << error;
    EXPECT_EQ(read.moves, written.moves);
    EXPECT_EQ(read.removes, written.removes);
    ASSERT_EQ(read.record.files.size(), 2u);
    EXPECT_EQ(read.record.files[1].path, "名字/文件.txt");
    EXPECT_EQ(read.record.package.etag, "\"e\"");

    // A valid record, so that the journals using it have just one thing wrong and the reason found
    // is the one meant.
    const std::string record = InstallRecordJson(written.record);
    // A list item that is no string is refused like a path outside the folder. The deep nesting
    // sits under an unknown key, which shows that skipped values are held to the depth limit too.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"[]", "damaged"},
        {R"({"moves": [], "removes": []})", "lacks"},
        {R"({"moves": ["../x"], "removes": [], "record": )" + record + "}", "outside"},
        {R"({"moves": [], "removes": ["/etc/passwd"], "record": )" + record + "}", "outside"},
        {R"({"moves": [["a"]], "removes": [], "record": )" + record + "}", "outside"},
        {R"({"moves": {}, "removes": [], "record": )" + record + "}", "no list"},
        {R"({"moves": [], "removes": [], "record": {"format": 2}})", "format"},
        {R"({"moves": [], "removes": [], "record": )" + record + R"(, "x": )" +
             std::string(100000, '[') + std::string(100000, ']') + "}",
         "nested too deep"},
        {R"({"moves": [], "removes": [], "record": )" + record, "not valid JSON"},
    };
    for (const auto& [text, reason] : refused) {
        // Cut short because one of these journals is over 200000 characters long.
        SCOPED_TRACE(text.substr(0, 120));
        EXPECT_FALSE(ParseUpdateJournal(text, read, error));
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        // The first refusal starts with the journal read above still in place, so this shows that
        // a failed parse empties the result instead of leaving old moves for a caller to act on.
        EXPECT_TRUE(read.moves.empty() && read.removes.empty() && read.record.files.empty());
    }
    // A field of a later version is passed over.
    EXPECT_TRUE(ParseUpdateJournal(
        R"({"version": {"a": [1]}, "moves": [], "removes": [], "record": )" + record + "}", read,
        error))
        << error;
}

}  // namespace
}  // namespace corvane
