// The archive library as the program uses it: mapped from memory, called on the thread of a
// Qt application with a window of its own, or from another thread without one.

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "archiver/sevenzip_api.h"
#include "core/installer/archive_extractor.h"
#include "core/installer/memory_library.h"
#include "embedded/archiver_image.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Loads the archiver library from an image in memory and drives it through its exported functions,
// checking the text report, the routine's states, the progress window and the files on disk. The
// fixture resolves the exports before each test, and its Run helper registers an owner and a
// routine, runs one command, then removes them. The routine reaches the running test's log through
// a file-level pointer, so that pointer must be set before a command starts. The window tests
// watch from Qt timers, which fire only if the library processes events while its call blocks the
// thread.
QApplication& App() {
    // QApplication keeps references to argc and argv, so they are static and outlive it. Later
    // calls return the same object, as Qt allows one application per process.
    static int argc = 1;
    static char name[] = "archiver_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// The states the registered routine saw, and when it should cancel.
struct RoutineLog {
    std::vector<unsigned> states;
    // Written by the test only while no command is running, so it needs no lock even when the
    // routine runs on another thread.
    bool cancelOnFile = false;
};
// The callback is a plain function and cannot capture the fixture. It dereferences this pointer
// unchecked, so a command may run only between SetUp and TearDown.
RoutineLog* routineLog = nullptr;

// Uses EXPECT and not ASSERT because ASSERT returns without a value and does not compile in a
// function returning int.
int LoggingRoutine(void*, unsigned message, unsigned state, SevenZipExtractingInfo* info) {
    EXPECT_EQ(message, SEVENZIP_MESSAGE);
    EXPECT_NE(info, nullptr);
    if (info != nullptr) {
        EXPECT_LE(info->writeSize, info->fileSize);
    }
    routineLog->states.push_back(state);
    // Zero asks the library to stop. With cancelOnFile set, the open state still answers 1 and the
    // first begin state answers 0.
    return routineLog->cancelOnFile && state == SEVENZIP_STATE_BEGIN ? 0 : 1;
}

// Matches by visibility and exact title, so a window that has been given another title is no
// longer found.
QWidget* FindExtractingWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Extracting")) {
            return w;
        }
    }
    return nullptr;
}

class SevenZipLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        library_ = MemoryLibrary::Load(embedded::ArchiverImage());
        ASSERT_NE(library_, nullptr);
        // The casts are unchecked by the compiler: each type must agree with the signature the
        // library really exports.
        run_ = reinterpret_cast<SevenZipFunction>(library_->GetExport("SevenZip"));
        setOwner_ = reinterpret_cast<SevenZipSetOwnerWindowExFunction>(
            library_->GetExport("SevenZipSetOwnerWindowEx"));
        killOwner_ = reinterpret_cast<SevenZipKillOwnerWindowExFunction>(
            library_->GetExport("SevenZipKillOwnerWindowEx"));
        ASSERT_TRUE(run_ && setOwner_ && killOwner_);
        // Points at this fixture's log, which dies with the test. TearDown clears the pointer so
        // that it never outlives the log.
        routineLog = &log_;
    }
    void TearDown() override { routineLog = nullptr; }

    // An archive that takes a noticeable while to extract: 24 MiB in several files, stored.
    std::string LargeArchive(const std::string& name) {
        const fs::path source = dir_.path() / "large";
        // A second call in the same test packs the existing files again under another archive
        // name.
        if (!fs::exists(source)) {
            fs::create_directories(source);
            for (int i = 0; i < 6; ++i) {
                test::WriteRandomFile((source / ("part" + std::to_string(i))).string(), 4 << 20,
                                      static_cast<unsigned>(i));
            }
        }
        const std::string archive = (dir_.path() / name).string();
        // The trailing "/." stores the files without their parent folder, so part5 lands directly
        // in the target. With no -t switch, 7-Zip picks the format from the archive's extension.
        EXPECT_TRUE(test::Run7zz({"a", "-bd", "-mx=0", archive, source.string() + "/."}));
        return archive;
    }

    // Registers and removes the same owner around the command; a null owner is allowed. The buffer
    // starts as zeros and the report is cut at the first zero, or returned whole if there is none.
    std::string Run(void* owner, const std::string& command, std::uint32_t size = 32768) {
        std::string output(size, '\0');
        setOwner_(owner, &LoggingRoutine);
        run_(owner, command.c_str(), output.data(), size);
        killOwner_(owner);
        return output.substr(0, output.find('\0'));
    }

    // The switches follow the closing quote directly, so they must begin with a space. For
    // "/t/a.7z" and "/t/out" the result is: x "/t/a.7z" -o"/t/out" -r -aoa -y -mmt.
    std::string Command(const std::string& archive, const std::string& target,
                        const std::string& switches = " -r -aoa -y -mmt") {
        return "x \"" + archive + "\" -o\"" + target + "\"" + switches;
    }

    // Declared first and so destroyed last, after the library has been released.
    test::TempDir dir_;
    std::shared_ptr<MemoryLibrary> library_;
    SevenZipFunction run_ = nullptr;
    SevenZipSetOwnerWindowExFunction setOwner_ = nullptr;
    SevenZipKillOwnerWindowExFunction killOwner_ = nullptr;
    RoutineLog log_;
};

TEST_F(SevenZipLibrary, WindowShownAndCallerTimersRunDuringExtraction) {
    for (const char* name : {"large.7z", "large.zip"}) {
        const std::string archive = LargeArchive(name);
        QWidget owner;
        owner.show();
        // Nothing in the test itself runs an event loop between starting and stopping the timer,
        // so a count above zero comes from the library's own event processing.
        int ticks = 0;
        bool seen = false;
        QSize placed;
        QString title;
        QTimer capture;
        capture.setInterval(1);
        // What the install flow's timer does: find the window, size and retitle it.
        QObject::connect(&capture, &QTimer::timeout, [&] {
            ++ticks;
            if (QWidget* w = FindExtractingWindow(); w != nullptr && !seen) {
                seen = true;
                w->resize(320, 150);
                w->setWindowTitle(QString::fromUtf8("正在安装请勿关闭！"));
                // Read back at once because resize is bounded by the widget's minimum and maximum
                // sizes; a larger minimum would show here as a different size.
                placed = w->size();
                title = w->windowTitle();
            }
        });
        capture.start();
        // The log is shared by both rounds, and the first and last states must belong to this
        // extraction alone.
        log_.states.clear();
        const std::string output = Run(&owner, Command(archive, dir_.File(name) + "-out"));
        capture.stop();
        EXPECT_EQ(JudgeExtractOutput(output), kExtractSuccess) << output;
        EXPECT_GT(ticks, 0) << name;
        EXPECT_TRUE(seen) << name;
        EXPECT_EQ(placed, QSize(320, 150)) << name;
        EXPECT_EQ(title, QString::fromUtf8("正在安装请勿关闭！")) << name;
        EXPECT_EQ(FindExtractingWindow(), nullptr) << "the window closes with the extraction";
        // Must be fatal, since front and back on an empty vector are undefined.
        ASSERT_FALSE(log_.states.empty());
        EXPECT_EQ(log_.states.front(), unsigned(SEVENZIP_STATE_OPEN));
        EXPECT_EQ(log_.states.back(), unsigned(SEVENZIP_STATE_END));
        EXPECT_EQ(fs::file_size(dir_.path() / (std::string(name) + "-out") / "part5"), 4u << 20);
    }
}

TEST_F(SevenZipLibrary, HiddenShowsNoWindowButKeepsEventsFlowing) {
    const std::string archive = LargeArchive("hidden.7z");
    int ticks = 0;
    bool seen = false;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        // Latches: one sighting at any tick is enough to fail the test.
        seen = seen || FindExtractingWindow() != nullptr;
    });
    timer.start();
    const std::string output =
        Run(nullptr, Command(archive, dir_.File("hidden-out"), " -r -aoa -y -hide -mmt"));
    EXPECT_EQ(JudgeExtractOutput(output), kExtractSuccess) << output;
    // Gives the next check its meaning: the timer did look for a window during the extraction.
    EXPECT_GT(ticks, 0);
    EXPECT_FALSE(seen);
}

TEST_F(SevenZipLibrary, CancelFromTheWindowOrTheRoutineBreaks) {
    for (const char* name : {"cancel.7z", "cancel.zip"}) {
        const std::string archive = LargeArchive(name);
        QTimer press;
        press.setInterval(1);
        QObject::connect(&press, &QTimer::timeout, [&] {
            // The cast yields null both when there is no window and when the window is not a
            // dialog, so such ticks do nothing.
            if (auto* dialog = qobject_cast<QDialog*>(FindExtractingWindow())) {
                dialog->reject();
            }
        });
        press.start();
        const std::string fromWindow = Run(nullptr, Command(archive, dir_.File(name) + "-w"));
        press.stop();
        EXPECT_NE(fromWindow.find("Break signaled"), std::string::npos) << fromWindow;
        EXPECT_EQ(JudgeExtractOutput(fromWindow), kExtractAborted);

        // Called from a thread that is not the application's, the library runs without a
        // window and calls the routine at once, so the first file's start can stop it.
        log_.cancelOnFile = true;
        std::string fromRoutine;
        // The application's thread blocks in join and handles no events meanwhile, so this
        // extraction cannot depend on it.
        std::thread caller(
            [&] { fromRoutine = Run(nullptr, Command(archive, dir_.File(name) + "-r")); });
        caller.join();
        // Left set, it would let the routine cancel the next archive's first pass, which has to be
        // stopped by the window.
        log_.cancelOnFile = false;
        EXPECT_NE(fromRoutine.find("Break signaled"), std::string::npos) << fromRoutine;
        EXPECT_EQ(JudgeExtractOutput(fromRoutine), kExtractAborted);
    }
}

TEST_F(SevenZipLibrary, TheWindowsOnlyButtonSaysCancelInChineseAndBreaks) {
    const std::string archive = LargeArchive("button.7z");
    QStringList buttons;
    QTimer press;
    press.setInterval(1);
    QObject::connect(&press, &QTimer::timeout, [&] {
        QWidget* window = FindExtractingWindow();
        // Acts once: after the texts are collected, later ticks return here. While no button has
        // been found, it keeps looking.
        if (window == nullptr || !buttons.isEmpty()) {
            return;
        }
        const auto found = window->findChildren<QPushButton*>();
        for (QPushButton* button : found) {
            buttons << button->text();
        }
        // With any other number of buttons nothing is clicked, the extraction runs on, and the
        // text comparison below fails.
        if (found.size() == 1) {
            found.front()->click();
        }
    });
    press.start();
    const std::string output = Run(nullptr, Command(archive, dir_.File("button-out")));
    press.stop();
    EXPECT_EQ(buttons, QStringList{QString::fromUtf8("取消")});
    EXPECT_NE(output.find("Break signaled"), std::string::npos) << output;
    EXPECT_EQ(JudgeExtractOutput(output), kExtractAborted);
}

TEST_F(SevenZipLibrary, ReportNamesRefusedEntriesAndStaysInItsBuffer) {
    const std::string archive = dir_.File("escape.zip");
    ASSERT_TRUE(test::WriteArchive(
        archive, "zip", {test::FileEntry("ok.txt", "ok"), test::FileEntry("../evil.txt", "evil")}));
    const std::string output = Run(nullptr, Command(archive, dir_.File("esc-out")));
    EXPECT_NE(output.find("ERROR: path with \"..\" refused : ../evil.txt"), std::string::npos)
        << output;
    // "../evil.txt" taken from esc-out would land here, one level above the target.
    EXPECT_FALSE(fs::exists(dir_.path() / "evil.txt"));

    // A small buffer keeps the marker, is zero-terminated, and nothing past it is touched.
    std::string guarded(16 + 8, 'G');
    setOwner_(nullptr, &LoggingRoutine);
    // Run is bypassed because its buffer is exactly the declared size. Here 24 bytes are passed as
    // 16, leaving 8 guard bytes to inspect. The temporary command string lives until the call
    // returns.
    run_(nullptr, Command(archive, dir_.File("esc-out")).c_str(), guarded.data(), 16);
    killOwner_(nullptr);
    EXPECT_EQ(guarded[15], '\0');
    EXPECT_EQ(guarded.substr(0, 6), "ERROR:");
    EXPECT_EQ(guarded.substr(16), std::string(8, 'G'));
}

TEST_F(SevenZipLibrary, CommandsItDoesNotKnowAreErrors) {
    // In order: another command letter, no target, no archive, an unsupported switch, an empty
    // command, and a well-formed command whose archive does not exist.
    const std::string cases[] = {
        "a \"x.7z\" -o\"out\"",
        "x \"x.7z\"",
        "x -o\"out\"",
        "x \"x.7z\" -o\"out\" -sdel",
        "",
        Command(dir_.File("missing.7z"), dir_.File("missing-out")),
    };
    for (const std::string& command : cases) {
        const std::string output = Run(nullptr, command);
        EXPECT_EQ(JudgeExtractOutput(output), kExtractError) << command << "\n" << output;
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "missing-out" / "x"));
}

}  // namespace
}  // namespace corvane
