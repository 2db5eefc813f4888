// The library's streaming entry: a package extracted while it downloads into a staging
// directory, then moved into place by the "x" command that follows.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "archiver/sevenzip_api.h"
#include "core/installer/archive_extractor.h"
#include "core/installer/memory_library.h"
#include "embedded/archiver_image.h"
#include "tests/archiver/growing_package.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kStep = 256 << 10;

QApplication& App() {
    static int argc = 1;
    static char name[] = "archiver_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// What the registered routine saw: each state, and the names of the files begun.
struct RoutineLog {
    std::vector<unsigned> states;
    std::set<std::string> begun;
};
RoutineLog* routineLog = nullptr;

int RecordingRoutine(void*, unsigned, unsigned state, SevenZipExtractingInfo* info) {
    routineLog->states.push_back(state);
    if (state == SEVENZIP_STATE_BEGIN) {
        routineLog->begun.insert(info->sourceFileName);
    }
    return 1;
}

QWidget* ExtractingWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Extracting")) {
            return w;
        }
    }
    return nullptr;
}

bool ExtractingWindowShown() {
    return ExtractingWindow() != nullptr;
}

// Every path below `root` (links not followed) with what it is: "d", "l:target", or
// "f:size" and, when `contents`, a hash of the content.
std::map<std::string, std::string> Tree(const fs::path& root, bool contents = true) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(fs::symlink_status(root))) {
        return tree;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            tree[name] = "l:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[name] = "d";
        } else if (!contents) {
            tree[name] = "f:" + std::to_string(it->file_size());
        } else {
            const std::string content = test::ReadFile(it->path());
            tree[name] = "f:" + std::to_string(content.size()) + ":" +
                         std::to_string(std::hash<std::string>()(content));
        }
    }
    return tree;
}

// The processes this test program started and has not reaped yet, of all its threads.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid = 0; in >> pid;) {
            children.push_back(pid);
        }
    }
    return children;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::uint32_t Crc(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void PutLittleEndian(std::string& bytes, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// A 7z NUMBER: the first byte's leading ones count the bytes that follow.
std::uint64_t ReadNumber(const std::string& h, std::size_t& pos) {
    const auto first = static_cast<unsigned char>(h[pos++]);
    unsigned mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        if ((first & mask) == 0) {
            return value | (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
        }
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(h[pos++])) << (8 * i);
        mask >>= 1;
    }
    return value;
}

// A 7z archive whose plain end header (made with -mhc=off) has the number at `index` of its
// pack information (0: the pack position, 2: the first pack size) changed by `lie`, with the
// start header's size and CRCs made right again, so the lie is believed.
std::string LyingPackInfo(const std::string& archive, int index,
                          const std::function<std::uint64_t(std::uint64_t)>& lie) {
    std::size_t headerAt = 0;
    for (int i = 0; i < 8; ++i) {
        headerAt |= static_cast<std::size_t>(static_cast<unsigned char>(archive[12 + i]))
                    << (8 * i);
    }
    headerAt += 32;
    std::string header = archive.substr(headerAt);
    // kHeader, kMainStreamsInfo, kPackInfo, then pack position, stream count, kSize, sizes.
    if (header.size() < 8 || header[0] != 0x01 || header[1] != 0x04 || header[2] != 0x06) {
        return {};
    }
    std::size_t pos = 3;
    std::size_t start = pos;
    std::uint64_t value = 0;
    for (int i = 0; i <= index; ++i) {
        start = pos;
        value = ReadNumber(header, pos);
        if (i == 1) {
            if (header[pos] != 0x09) {
                return {};
            }
            ++pos;
            start = pos;
        }
    }
    std::string number(9, '\xFF');
    PutLittleEndian(number, 1, lie(value), 8);
    header.replace(start, pos - start, number);
    std::string out = archive.substr(0, headerAt) + header;
    PutLittleEndian(out, 20, header.size(), 8);
    PutLittleEndian(out, 28, Crc(header), 4);
    PutLittleEndian(out, 8, Crc(out.substr(12, 20)), 4);
    return out;
}

// Those of them asleep, as a decoder waiting for the download is: one that has sent its
// outcome may still wait a moment to be reaped, and a signal would then change nothing.
std::vector<pid_t> WaitingChildren() {
    std::vector<pid_t> living;
    for (const pid_t pid : Children()) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') {
            living.push_back(pid);
        }
    }
    return living;
}

// How many decoder children the library may start, for the length of a test.
class DecoderChildren {
  public:
    explicit DecoderChildren(const char* count) { setenv(kName, count, 1); }
    ~DecoderChildren() { unsetenv(kName); }
    DecoderChildren(const DecoderChildren&) = delete;
    DecoderChildren& operator=(const DecoderChildren&) = delete;

  private:
    static constexpr const char* kName = "CORVANE_DECODER_CHILDREN";
};

// The archive with the UTF-16 name `from` in its plain header (made with -mhc=off) renamed to
// `to`, of the same length, and the header's CRCs made right again.
std::string Renamed(std::string archive, const std::string& from, const std::string& to) {
    const auto utf16 = [](const std::string& name) {
        std::string wide;
        for (const char c : name) {
            wide += c;
            wide += '\0';
        }
        return wide;
    };
    std::size_t headerAt = 32;
    for (int i = 0; i < 8; ++i) {
        headerAt += static_cast<std::size_t>(static_cast<unsigned char>(archive[12 + i]))
                    << (8 * i);
    }
    const std::size_t at = archive.find(utf16(from), headerAt);
    if (at == std::string::npos || from.size() != to.size()) {
        return {};
    }
    archive.replace(at, from.size() * 2, utf16(to));
    PutLittleEndian(archive, 28, Crc(archive.substr(headerAt)), 4);
    PutLittleEndian(archive, 8, Crc(archive.substr(12, 20)), 4);
    return archive;
}

class StreamExtraction : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        library_ = MemoryLibrary::Load(embedded::ArchiverImage());
        ASSERT_NE(library_, nullptr);
        run_ = reinterpret_cast<SevenZipFunction>(library_->GetExport("SevenZip"));
        stream_ = reinterpret_cast<SevenZipStreamFunction>(library_->GetExport("SevenZipStream"));
        setOwner_ = reinterpret_cast<SevenZipSetOwnerWindowExFunction>(
            library_->GetExport("SevenZipSetOwnerWindowEx"));
        killOwner_ = reinterpret_cast<SevenZipKillOwnerWindowExFunction>(
            library_->GetExport("SevenZipKillOwnerWindowEx"));
        ASSERT_TRUE(run_ && stream_ && setOwner_ && killOwner_);
        routineLog = &log_;
    }
    void TearDown() override { routineLog = nullptr; }

    // A game-like tree: incompressible files of several blocks, text, an empty file and an
    // empty directory, nested.
    fs::path Source() {
        const fs::path source = dir_.path() / "source";
        if (!fs::exists(source)) {
            fs::create_directories(source / "data" / "deep" / "er");
            fs::create_directories(source / "empty-dir");
            for (int i = 0; i < 4; ++i) {
                test::WriteRandomFile((source / "data" / ("pack" + std::to_string(i))).string(),
                                      (3 << 19) + i * 1000, static_cast<unsigned>(i));
            }
            std::string text;
            for (int i = 0; i < 20000; ++i) {
                text += "key_" + std::to_string(i) + " = value\n";
            }
            dir_.Write("source/data/deep/er/config.ini", text);
            dir_.Write("source/readme.txt", "read me\n");
            dir_.Write("source/empty.txt", "");
        }
        return source;
    }

    std::string Make7z(const std::string& name, const std::vector<std::string>& switches) {
        const std::string archive = dir_.File(name);
        std::vector<std::string> args = {"a", "-t7z", "-bd"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.insert(args.end(), {archive, Source().string() + "/."});
        EXPECT_TRUE(test::Run7zz(args));
        return archive;
    }

    // Stored and deflated entries in one zip.
    std::string MakeMixedZip(const std::string& name) {
        const std::string archive = dir_.File(name);
        const fs::path source = Source();
        EXPECT_TRUE(test::Run7zz({"a", "-tzip", "-bd", "-mx=0", archive, (source / "data").string(),
                                  (source / "readme.txt").string()}));
        EXPECT_TRUE(
            test::Run7zz({"a", "-tzip", "-bd", "-mx=5", archive, (source / "empty-dir").string(),
                          (source / "empty.txt").string()}));
        return archive;
    }

    fs::path Reference(const std::string& archive) {
        const fs::path out = dir_.path() / (fs::path(archive).filename().string() + "-ref");
        EXPECT_TRUE(test::Run7zz({"x", "-bd", "-y", archive, "-o" + out.string()}));
        return out;
    }

    // SevenZipStream on the package as it downloads; its report, and its answer in `code`.
    std::string Stream(test::GrowingPackage& package, const std::string& archivePath,
                       const std::string& staging, int& code, std::uint64_t packageSize = 0) {
        std::string output(32768, '\0');
        code = stream_(archivePath.c_str(), staging.c_str(),
                       packageSize ? packageSize : package.size(), &test::GrowingPackage::Read,
                       &package, output.data(), static_cast<std::uint32_t>(output.size()));
        return output.substr(0, output.find('\0'));
    }

    std::string Extract(const std::string& archive, const std::string& target,
                        const std::string& switches = " -r -aoa -y") {
        std::string output(32768, '\0');
        QWidget owner;
        setOwner_(&owner, &RecordingRoutine);
        const std::string command = "x \"" + archive + "\" -o\"" + target + "\"" + switches;
        run_(&owner, command.c_str(), output.data(), static_cast<std::uint32_t>(output.size()));
        killOwner_(&owner);
        return output.substr(0, output.find('\0'));
    }

    test::TempDir dir_;
    std::shared_ptr<MemoryLibrary> library_;
    SevenZipFunction run_ = nullptr;
    SevenZipStreamFunction stream_ = nullptr;
    SevenZipSetOwnerWindowExFunction setOwner_ = nullptr;
    SevenZipKillOwnerWindowExFunction killOwner_ = nullptr;
    RoutineLog log_;
};

std::size_t Files(const std::map<std::string, std::string>& tree) {
    return static_cast<std::size_t>(std::count_if(
        tree.begin(), tree.end(), [](const auto& entry) { return entry.second[0] == 'f'; }));
}

TEST_F(StreamExtraction, StagesWhileDownloadingAndTheCommandMovesItIntoPlace) {
    struct Case {
        const char* name;
        std::function<std::string()> make;
    };
    const Case cases[] = {
        {"blocks.7z",
         [&] {
             return Make7z("blocks.7z", {"-mx=1", "-ms=off"});
         }},
        {"solid.7z",
         [&] {
             return Make7z("solid.7z", {"-mx=1", "-ms=on", "-mmt=1"});
         }},
        {"mixed.zip", [&] { return MakeMixedZip("mixed.zip"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = c.make();
        const auto reference = Tree(Reference(archive));
        ASSERT_GT(reference.size(), 8u);
        test::GrowingPackage package(test::ReadFile(archive));
        // The package exists only as the download's bytes: the command can only move.
        fs::remove(archive);
        const fs::path target = dir_.path() / (std::string(c.name) + "-target");
        const fs::path staging = target / ".staging";
        fs::create_directories(staging / "left-over");
        std::size_t filesBeforeTheEnd = 0;
        int code = -1;
        std::string report;
        {
            test::Downloader download(package, kStep, [&](std::uint64_t mark) {
                if (mark + kStep >= package.size() && mark < package.size()) {
                    for (const auto& [name, what] : Tree(staging)) {
                        filesBeforeTheEnd += reference.contains(name) && reference.at(name) == what;
                    }
                }
            });
            report = Stream(package, archive, staging.string(), code);
        }
        EXPECT_EQ(code, 0) << report;
        EXPECT_NE(report.find("Everything is Ok"), std::string::npos) << report;
        EXPECT_EQ(Tree(staging), reference);
        EXPECT_GT(filesBeforeTheEnd, 0u) << "nothing was extracted before the download ended";

        log_ = {};
        const std::string moved = Extract(archive, target.string());
        EXPECT_EQ(JudgeExtractOutput(moved), kExtractSuccess) << moved;
        EXPECT_NE(moved.find("Files: " + std::to_string(Files(reference)) + "\n"),
                  std::string::npos)
            << moved;
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_EQ(Tree(target), reference);
        // The routine is told on the window's beat: the moves of one beat make one start.
        EXPECT_FALSE(log_.begun.empty());
    }
}

TEST_F(StreamExtraction, TheCommandWaitsForTheDownloadShowingItsProgress) {
    // One child decodes the files one after another, so the window's beat can see each.
    DecoderChildren one("1");
    const std::string archive = Make7z("wait.7z", {"-mx=1", "-ms=off"});
    const auto reference = Tree(Reference(archive));
    test::GrowingPackage package(test::ReadFile(archive));
    fs::remove(archive);
    const fs::path target = dir_.path() / "wait-target";
    int code = -1;
    std::thread streaming([&] { Stream(package, archive, (target / "stage").string(), code); });
    // The session is remembered before the first read.
    for (int i = 0; i < 500 && package.reads() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The download only goes on once the command waits with its window up, and slowly, so
    // the window's beat sees the files one by one.
    std::unique_ptr<test::Downloader> download;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!download && ExtractingWindowShown()) {
            download = std::make_unique<test::Downloader>(package, kStep / 4, [](std::uint64_t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            });
        }
    });
    look.start();
    const std::string output = Extract(archive, target.string());
    look.stop();
    download.reset();
    streaming.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(JudgeExtractOutput(output), kExtractSuccess) << output;
    EXPECT_EQ(Tree(target), reference);
    EXPECT_FALSE(fs::exists(target / "stage"));
    // Every large file was begun while the download went on.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(log_.begun.contains("data/pack" + std::to_string(i))) << i;
    }
}

TEST_F(StreamExtraction, CancellingTheWaitStopsTheStaging) {
    const std::string archive = Make7z("cancel.7z", {"-mx=1", "-ms=off"});
    test::GrowingPackage package(test::ReadFile(archive));
    package.SetOnDisk(package.size() / 3);
    const fs::path target = dir_.path() / "cancel-target";
    int code = -1;
    std::string report;
    std::thread streaming(
        [&] { report = Stream(package, archive, (target / "stage").string(), code); });
    for (int i = 0; i < 500 && !package.WaitForHeldRead(std::chrono::milliseconds(10)); ++i) {
    }
    QTimer press;
    press.setInterval(5);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(ExtractingWindow())) {
            dialog->reject();
        }
    });
    press.start();
    const std::string output = Extract(archive, target.string());
    press.stop();
    EXPECT_EQ(JudgeExtractOutput(output), kExtractAborted) << output;
    // The held read gets its bytes; the next one ends the extraction.
    package.SetOnDisk(package.size());
    streaming.join();
    EXPECT_EQ(code, 1);
    EXPECT_NE(report.find("ERROR: the extraction was stopped"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(target / "stage"));
    EXPECT_TRUE(Children().empty()) << "the decoder was not reaped";
}

// The decoding runs in a child of its own, reaped at the end; a child that is killed, or that
// stops answering, fails the stream and the command then extracts the finished file as usual.
TEST_F(StreamExtraction, DecodesInAChildWhoseEndOrSilenceFailsTheStream) {
    struct Case {
        const char* name;
        int signal;  // sent to the decoder while a read of the download is held; 0: none
        const char* error;
    };
    const Case cases[] = {
        {"decoded", 0, nullptr},
        {"killed", SIGKILL, "ERROR: the decoder ended unexpectedly"},
        // Stopped, it takes no more bytes: the answer to its read cannot be delivered.
        {"stopped", SIGSTOP, "ERROR: the decoder stopped answering"},
    };
    const std::string archive = Make7z("child.7z", {"-mx=1", "-ms=off"});
    const auto reference = Tree(Reference(archive));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_.path() / (std::string("child-") + c.name);
        const fs::path staging = target / "stage";
        fs::create_directories(target);
        const auto before = Tree(dir_.path(), false);
        test::GrowingPackage package(test::ReadFile(archive));
        package.SetOnDisk(package.size() / 3);
        int code = -1;
        std::string report;
        std::thread streaming([&] { report = Stream(package, archive, staging.string(), code); });
        bool held = false;
        for (int i = 0; i < 1000 && !held; ++i) {
            held = package.WaitForHeldRead(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(held);
        // A package of several blocks may have a child per core; any one of them failing
        // fails the whole.
        // The child whose read is held goes to sleep a moment after asking.
        std::vector<pid_t> children = WaitingChildren();
        for (int i = 0; i < 300 && children.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            children = WaitingChildren();
        }
        ASSERT_GE(children.size(), 1u);
        EXPECT_NE(children[0], getpid());
        // A fresh program, not a copy of this threaded one.
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(children[0]) + "/exe"),
                  fs::path(CORVANE_DECODER_PROGRAM));
        if (c.signal != 0) {
            kill(children[0], c.signal);
        }
        package.SetOnDisk(package.size());
        streaming.join();
        EXPECT_TRUE(Children().empty()) << "the decoder was not reaped";
        if (c.error == nullptr) {
            EXPECT_EQ(code, 0) << report;
            EXPECT_EQ(Tree(staging), reference);
            fs::remove_all(target);
            continue;
        }
        EXPECT_EQ(code, 1) << report;
        EXPECT_NE(report.find(c.error), std::string::npos) << report;
        EXPECT_EQ(Tree(dir_.path(), false), before) << report;

        const std::string output = Extract(archive, target.string());
        EXPECT_EQ(JudgeExtractOutput(output), kExtractSuccess) << output;
        EXPECT_EQ(Tree(target), reference);
    }
}

TEST_F(StreamExtraction, TheMoveHonoursTheOverwriteModeAndLinksInTheTarget) {
    struct Case {
        const char* name;
        const char* switches;
        int result;
        std::function<void(const fs::path& target)> check;
    };
    const std::string outside = dir_.File("outside");
    fs::create_directories(outside);
    const Case cases[] = {
        {"aoa", " -aoa -y", kExtractSuccess,
         [](const fs::path& t) { EXPECT_EQ(test::ReadFile(t / "readme.txt"), "read me\n"); }},
        {"aos", " -aos -y", kExtractSuccess,
         [](const fs::path& t) { EXPECT_EQ(test::ReadFile(t / "readme.txt"), "old"); }},
        // Renaming is the normal extraction's own business.
        {"aou", " -aou -y", kExtractSuccess,
         [](const fs::path& t) {
             EXPECT_EQ(test::ReadFile(t / "readme.txt"), "old");
             EXPECT_EQ(test::ReadFile(t / "readme_1.txt"), "read me\n");
         }},
        // A link where a directory goes is refused as the normal extraction refuses it.
        {"link", " -aoa -y", kExtractError,
         [&](const fs::path& t) {
             EXPECT_TRUE(fs::is_symlink(t / "data"));
             EXPECT_TRUE(fs::is_empty(outside));
         }},
    };
    const std::string archive = Make7z("modes.7z", {"-mx=1"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_.path() / (std::string("modes-") + c.name);
        fs::create_directories(target);
        dir_.Write(fs::relative(target / "readme.txt", dir_.path()).string(), "old");
        if (std::string(c.name) == "link") {
            fs::create_directory_symlink(outside, target / "data");
        }
        test::GrowingPackage package(test::ReadFile(archive));
        package.SetOnDisk(package.size());
        int code = -1;
        Stream(package, archive, (target / ".stage").string(), code);
        ASSERT_EQ(code, 0);
        const std::string output = Extract(archive, target.string(), c.switches);
        EXPECT_EQ(JudgeExtractOutput(output), c.result) << output;
        EXPECT_FALSE(fs::exists(target / ".stage"));
        c.check(target);
    }
}

// A 7z of several blocks is decoded by several children at once, each block as its bytes
// arrive; the staged tree is the one the archive holds.
TEST_F(StreamExtraction, DecodesBlocksSideBySideAsTheyArrive) {
    DecoderChildren three("3");
    const std::string archive = Make7z("side.7z", {"-mx=1", "-ms=off"});
    const auto reference = Tree(Reference(archive));
    const fs::path staging = dir_.path() / "side-target" / "stage";
    test::GrowingPackage package(test::ReadFile(archive));
    std::size_t most = 0;
    int code = -1;
    std::string report;
    {
        test::Downloader download(package, kStep / 4, [&](std::uint64_t) {
            most = std::max(most, Children().size());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        report = Stream(package, archive, staging.string(), code);
    }
    EXPECT_EQ(code, 0) << report;
    EXPECT_EQ(Tree(staging), reference);
    EXPECT_GE(most, 2u) << "the blocks were decoded one at a time";
    EXPECT_TRUE(Children().empty()) << "a decoder was not reaped";
}

// Without the decoder program the extraction still runs, in this process, and stages the same
// tree.
TEST_F(StreamExtraction, WithoutTheDecoderProgramTheProgramDecodesItself) {
    test::ScopedEnv missing("CORVANE_DECODER", (dir_.path() / "no-decoder").c_str());
    const std::string archive = Make7z("alone.7z", {"-mx=1", "-ms=off"});
    const fs::path staging = dir_.path() / "alone-target" / "stage";
    test::GrowingPackage package(test::ReadFile(archive));
    package.SetOnDisk(package.size());
    int code = -1;
    const std::string report = Stream(package, archive, staging.string(), code);
    EXPECT_EQ(code, 0) << report;
    EXPECT_EQ(Tree(staging), Tree(Reference(archive)));
    EXPECT_TRUE(Children().empty());
}

// Whatever one child refuses, the whole extraction refuses, however many blocks fail and
// whichever child sees it first; the others are stopped and reaped, nothing stays staged,
// and the command extracts the complete file as usual.
TEST_F(StreamExtraction, AnyBlocksFailureFailsTheWholeOfSeveralChildren) {
    DecoderChildren two("2");
    const std::string copiedPath = Make7z("copied.7z", {"-mx=0", "-ms=off", "-mhc=off"});
    const std::string packedPath = Make7z("packed.7z", {"-mx=1", "-ms=off", "-mhc=off"});
    const std::string copied = test::ReadFile(copiedPath), packed = test::ReadFile(packedPath);
    // A byte well inside block `block` of the archive at `path`, from 7-Zip's list: blocks lie
    // one after another from the end of the signature header.
    const auto blockAt = [](const std::string& path, int block) {
        std::map<int, std::size_t> sizes;
        FILE* list = popen(("7zz l -slt -ba '" + path + "'").c_str(), "r");
        std::size_t size = 0;
        for (char line[4096]; list && fgets(line, sizeof line, list);) {
            const std::string text = line;
            if (text.starts_with("Packed Size = ")) {
                size = std::stoull(text.substr(14));
            } else if (text.starts_with("Block = ") && text.size() > 9) {
                sizes[std::stoi(text.substr(8))] = size;
            }
        }
        if (list) {
            pclose(list);
        }
        std::size_t at = 32;
        for (int b = 0; b < block; ++b) {
            at += sizes[b];
        }
        return at + std::min<std::size_t>(sizes[block] / 2, 5000);
    };
    const auto flip = [](std::string bytes, std::vector<std::size_t> places) {
        for (const std::size_t at : places) {
            bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x40);
        }
        return bytes;
    };
    // Links go the one-child way, which refuses them the same.
    fs::create_directories(dir_.path() / "linked");
    for (int i = 0; i < 3; ++i) {
        test::WriteRandomFile((dir_.path() / "linked" / ("f" + std::to_string(i))).string(),
                              1 << 19, static_cast<unsigned>(10 + i));
    }
    fs::create_symlink("../../..", dir_.path() / "linked" / "out");
    const std::string linked = dir_.File("linked.7z");
    ASSERT_TRUE(test::Run7zz({"a", "-t7z", "-bd", "-snl", "-mx=0", "-ms=off", linked,
                              (dir_.path() / "linked").string() + "/."}));
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
        int normalResult;
    };
    const std::vector<Case> cases = {
        {"one block's CRC", flip(copied, {blockAt(copiedPath, 2)}), "CRC", kExtractError},
        {"two blocks' CRCs", flip(copied, {blockAt(copiedPath, 1), blockAt(copiedPath, 3)}), "CRC",
         kExtractError},
        {"a damaged block", flip(packed, {blockAt(packedPath, 1)}), "ERROR: ", kExtractError},
        {"two damaged blocks", flip(packed, {blockAt(packedPath, 0), blockAt(packedPath, 2)}),
         "ERROR: ", kExtractError},
        {"parent entry", Renamed(copied, "data/pack2", "../../ack2"), "ERROR: ", kExtractError},
        {"link out", test::ReadFile(linked), "ERROR: ", kExtractError},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const std::string archive = dir_.File("several" + std::to_string(i) + ".7z");
        const fs::path target = dir_.path() / ("several-target" + std::to_string(i));
        fs::create_directories(target);
        const auto before = Tree(dir_.path(), false);
        test::GrowingPackage package(c.bytes);
        int code = -1;
        std::string report;
        {
            test::Downloader download(package, kStep);
            report = Stream(package, archive, (target / "stage").string(), code);
        }
        EXPECT_EQ(code, 1) << report;
        EXPECT_NE(report.find(c.error), std::string::npos) << report;
        EXPECT_EQ(Tree(dir_.path(), false), before) << report;
        EXPECT_TRUE(Children().empty()) << "a decoder was not reaped";

        WriteBytes(archive, c.bytes);
        const std::string output = Extract(archive, target.string());
        EXPECT_EQ(JudgeExtractOutput(output), c.normalResult) << output;
        EXPECT_FALSE(fs::exists(target / "stage"));
        EXPECT_FALSE(fs::exists(dir_.path() / "ack2"));
        EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "ack2"));
    }
}

TEST_F(StreamExtraction, BadPackagesFailWholeAndTheCommandExtractsAsUsual) {
    const std::string stored7z = Make7z("stored.7z", {"-mx=0", "-mhc=off"});
    const std::string plain7z = Make7z("plain.7z", {"-mx=1", "-mhc=off"});
    const std::string storedZip = dir_.File("stored.zip");
    ASSERT_TRUE(test::Run7zz({"a", "-tzip", "-bd", "-mx=0", storedZip, Source().string() + "/."}));
    const auto flip = [](std::string bytes, std::size_t at) {
        bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x40);
        return bytes;
    };
    const auto inEntry = [](const std::string& bytes) { return bytes.find("key_100 = value") + 3; };
    const std::string plain = test::ReadFile(plain7z);
    struct Case {
        const char* name;
        std::string bytes;
        int normalResult;                // of the following "x"
        std::uint64_t cut = 0;           // the package is declared this much shorter
        std::uint64_t failFrom = ~0ull;  // data reads from here on answer -1
    };
    const auto crafted = [&](const char* format, std::vector<test::ArchiveEntry> entries) {
        const std::string path = dir_.File(std::string("crafted.") + format);
        EXPECT_TRUE(test::WriteArchive(path, format, entries));
        return test::ReadFile(path);
    };
    // An entry whose headers declare 1 MiB and whose data inflates to 8.
    const auto lyingZip = [&] {
        const std::string path = dir_.File("lying.zip");
        EXPECT_TRUE(test::MakeZip(path, {{"ok.txt", "ok", 0644, 0},
                                         {"big.bin", std::string(8 << 20, '\0'), 0644, 1 << 20}}));
        return test::ReadFile(path);
    };
    const std::vector<Case> cases = {
        {"damaged end header", flip(plain, plain.size() - 20), kExtractError},
        {"pack position beyond the package",
         LyingPackInfo(plain, 0, [](std::uint64_t) { return 1ull << 40; }), kExtractError},
        {"pack position shifted", LyingPackInfo(plain, 0, [](std::uint64_t p) { return p + 1; }),
         kExtractError},
        {"pack size beyond the package",
         LyingPackInfo(plain, 2, [](std::uint64_t) { return 1ull << 40; }), kExtractError},
        {"pack size short", LyingPackInfo(plain, 2, [](std::uint64_t n) { return n - 1000; }),
         kExtractError},
        {"truncated package", plain, kExtractSuccess, 4096},
        {"download failed", plain, kExtractSuccess, 0, plain.size() / 2},
        {"7z copy block CRC", flip(test::ReadFile(stored7z), 32 + 100), kExtractError},
        {"zip stored entry CRC",
         flip(test::ReadFile(storedZip), inEntry(test::ReadFile(storedZip))), kExtractError},
        {"7z parent entry",
         crafted("7z", {test::FileEntry("ok.txt", "ok"), test::FileEntry("../evil.txt", "x")}),
         kExtractError},
        {"zip parent entry",
         crafted("zip",
                 {test::FileEntry("ok.txt", "ok"), test::FileEntry("a/../../evil.txt", "x")}),
         kExtractError},
        {"link out", crafted("zip", {test::LinkEntry("up", "../../..")}), kExtractError},
        {"file through a link",
         crafted("7z", {test::DirEntry("sub"), test::LinkEntry("in", "sub"),
                        test::FileEntry("in/evil.txt", "x")}),
         kExtractError},
        // Links that each stay inside, leading out through one another.
        {"link chain",
         crafted("zip", {test::FileEntry("ok.txt", "ok"), test::DirEntry("b"),
                         test::LinkEntry("a", "b/.."), test::LinkEntry("c", "a/.."),
                         test::LinkEntry("d", "c/..")}),
         kExtractError},
        {"link to a link",
         crafted("zip", {test::LinkEntry("self", "."), test::LinkEntry("up", "self/.."),
                         test::FileEntry("ok.txt", "ok")}),
         kExtractError},
        {"zip larger than it declares", lyingZip(), kExtractError},
        {"tar", crafted("tar", {test::FileEntry("ok.txt", "ok")}), kExtractSuccess},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const std::string archive = dir_.File("bad" + std::to_string(i));
        const fs::path target = dir_.path() / ("bad-target" + std::to_string(i));
        const fs::path staging = target / "stage";
        fs::create_directories(target);
        const auto before = Tree(dir_.path(), false);
        test::GrowingPackage package(c.bytes);
        package.FailFrom(c.failFrom);
        int code = -1;
        std::string report;
        {
            test::Downloader download(package, kStep);
            report = Stream(package, archive, staging.string(), code, c.bytes.size() - c.cut);
        }
        EXPECT_EQ(code, 1) << report;
        EXPECT_NE(report.find("ERROR: "), std::string::npos) << report;
        EXPECT_EQ(Tree(dir_.path(), false), before) << report;
        if (std::string(c.name) == "tar") {
            EXPECT_EQ(package.dataReads(), 0) << "a format it does not stream fails at once";
        }
        if (std::string(c.name) == "download failed") {
            EXPECT_NE(report.find("the download failed or was stopped"), std::string::npos)
                << report;
        }

        // The complete file on disk, extracted the normal way.
        WriteBytes(archive, c.bytes);
        const std::string output = Extract(archive, target.string());
        EXPECT_EQ(JudgeExtractOutput(output), c.normalResult) << output;
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_FALSE(fs::exists(dir_.path() / "evil.txt"));
        EXPECT_FALSE(fs::exists(target / "evil.txt"));
    }
}

}  // namespace
}  // namespace corvane
