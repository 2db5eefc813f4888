/*
 * Runs scripted startup routines against a real MainWindow and checks the returned outcome, the
 * recorded dialogs and what the window shows. A routine works away from the test's thread and
 * reaches the window through the StartupWindow it is handed. The routines finish normally, deliver
 * bytes that are no picture, outlast the watchdog or end the program themselves. Where an ending
 * is expected, endProcess is replaced, so the test process survives it. The window's state,
 * dialogs and music come from the shared fixture.
 */
#include "ui/shell/startup_runner.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/shell/startup_display.h"
#include "core/text/encoding.h"
#include "tests/support/script_file.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "ui/chrome/drop_shadow.h"
#include "ui/shell/default_picture.h"

namespace corvane {
namespace {

using test::ScopedEnv;
using test::TempDir;

// PNG is lossless, so the exact colour (200, 0, 0) can still be compared after the bytes have been
// encoded here and decoded for the window.
Bytes RedPng() {
    QImage image(854, 480, QImage::Format_RGB32);
    image.fill(QColor(200, 0, 0));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The size is passed explicitly because PNG data contains zero bytes, where a C string would
    // end.
    return Bytes(data.constData(), static_cast<std::size_t>(data.size()));
}

using StartupRunnerTest = test::WindowTest;

TEST_F(StartupRunnerTest, TheRoutineRunsOnAWorkerAndItsChangesReachTheWindow) {
    struct Case {
        const char* name;
        Text imageUrl, musicUrl, autoExpand;
        bool panelShown, musicBoxShown, redPicture;
    } cases[] = {
        {"own picture, no music, notice opens", "http://127.0.0.1:1/p.png", "", "是"_gbk, true,
         false, true},
        {"built-in picture, music, notice closed", "默认"_gbk, "http://127.0.0.1:1/m.mp3", "否"_gbk,
         false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.remote.imageUrl = c.imageUrl;
        state.remote.musicUrl = c.musicUrl;
        state.remote.noticeAutoExpand = c.autoExpand;
        state.remote.noticeText = "今日公告"_gbk;
        MainWindow window(state, dialogs, music);
        window.窗口EX1->SetTransitionDuration(0);
        // Starts without a picture, so the one found afterwards must have come from the routine.
        window.窗口EX1->SetPicture({});

        std::thread::id routineThread;
        auto routine = [&](StartupWindow& startup) {
            routineThread = std::this_thread::get_id();
            startup.SetTitle("测试下载器"_gbk);
            ApplyRemoteDisplay(
                state.remote, state.settings, startup,
                [](const Text& address, std::size_t) {
                    // Stands in for the download. Addresses not ending in .png yield no bytes, so
                    // the second case expects the music box although no music data arrived.
                    return address.ends_with(".png") ? RedPng() : Bytes();
                },
                home.File("Bgm.mp3"));
            startup.CloseSplash();
        };
        EXPECT_EQ(OpenMainWindow(window, routine, {}), StartupOutcome::Finished);
        EXPECT_NE(routineThread, std::this_thread::get_id());
        EXPECT_TRUE(window.isVisible());
        EXPECT_NE(ShadowOf(&window), nullptr);
        EXPECT_EQ(window.windowTitle(), QStringLiteral("测试下载器"));
        EXPECT_EQ(window.窗口EX2->信息框_内容->text(), QStringLiteral("今日公告"));
        // isHidden tells the widget's own state, while isVisible would also depend on its parents
        // being shown.
        EXPECT_EQ(!window.窗口EX2->isHidden(), c.panelShown);
        EXPECT_EQ(!window.选择框EX4->isHidden(), c.musicBoxShown);
        const QImage& picture = window.窗口EX1->Picture();
        if (c.redPicture) {
            EXPECT_EQ(picture.pixelColor(10, 10), QColor(200, 0, 0));
        } else {
            EXPECT_EQ(picture, DefaultBackgroundPicture());
        }
        EXPECT_TRUE(dialogs.calls.empty());
    }
}

// Undecodable bytes end in a null picture, not in the built-in one.
TEST_F(StartupRunnerTest, PictureBytesThatAreNoPictureLeaveTheBackgroundEmpty) {
    MainWindow window(state, dialogs, music);
    auto routine = [](StartupWindow& startup) {
        startup.SetPicture("<html>not found</html>");
        startup.CloseSplash();
    };
    EXPECT_EQ(RunStartupWithSplash(window, routine, {}), StartupOutcome::Finished);
    EXPECT_TRUE(window.窗口EX1->Picture().isNull());
}

TEST_F(StartupRunnerTest, TheWatchdogGivesUpOnASlowStartup) {
    MainWindow window(state, dialogs, music);
    // Atomic because the routine polls it from its own thread while endProcess counts it up.
    std::atomic<int> ends = 0;
    StartupOptions options;
    options.watchdogMs = 150;
    options.endProcess = [&] { ++ends; };
    std::atomic<bool> closeTried = false;
    auto routine = [&](StartupWindow& startup) {
        // A startup still busy when the watchdog fires; it finishes late and is ignored.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Holds the routine until the watchdog has ended the program. The 5 s bound turns a
        // watchdog that never fires into a failed check instead of a hang.
        while (ends == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        startup.CloseSplash();
        closeTried = true;
    };

    EXPECT_EQ(OpenMainWindow(window, routine, options), StartupOutcome::Watchdog);
    EXPECT_EQ(ends, 1);
    // Set only after the late CloseSplash has returned, so that call neither blocks nor changes
    // the Watchdog outcome.
    EXPECT_TRUE(closeTried);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "Inform");
    EXPECT_EQ(dialogs.calls[0].text, "获取云端数据失败，请尝试重新运行"_gbk);
    EXPECT_EQ(dialogs.calls[0].caption, "提示"_gbk);
    EXPECT_FALSE(window.isVisible());
}

// A startup that never ends by itself does not hold the ending up: the splash's runner returns
// within 2 s of the watchdog's message, leaving the routine to its thread.
TEST_F(StartupRunnerTest, TheWatchdogsEndDoesNotWaitForTheStartup) {
    MainWindow window(state, dialogs, music);
    StartupOptions options;
    options.watchdogMs = 150;
    options.endProcess = [] {};
    // Shared and captured by value, since the routine may still be running when this test's locals
    // are gone.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto routine = [release](StartupWindow&) {
        // Far longer than the time allowed below: a runner that waited for the routine would take
        // about 20 s and fail the check.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!release->load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenMainWindow(window, routine, options), StartupOutcome::Watchdog);
    const auto took = std::chrono::steady_clock::now() - started;
    // Released only after the time is taken, so the routine's end cannot shorten the measurement;
    // its thread can then finish.
    release->store(true);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "获取云端数据失败，请尝试重新运行"_gbk);
    // The 150 ms until the watchdog fires plus the 2 s grace, 2150 ms in all.
    EXPECT_LT(took, std::chrono::milliseconds(150 + 2000));
    std::printf("watchdog at 150 ms, runner returned after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(StartupRunnerTest, TheFatalPathShowsTheMessageOpensThePageAndEnds) {
    TempDir bin;
    std::string record = bin.File("opened.txt");
    // The script writes its first argument to a temporary file and renames it, so the record never
    // exists half written.
    test::WriteScript(bin.File("xdg-open"), "printf '%s\\n' \"$1\" > '" + record +
                                                ".tmp' && /bin/mv '" + record + ".tmp' '" + record +
                                                "'\n");
    // PATH holds nothing but the script's folder, so no real browser opens; this is also why the
    // script calls mv by its full path.
    ScopedEnv path("PATH", bin.path().c_str());

    MainWindow window(state, dialogs, music);
    int ends = 0;
    StartupOptions options;
    options.endProcess = [&] { ++ends; };
    auto routine = [](StartupWindow& startup) {
        startup.ShowFatalMessage("下载引擎加载失败请重试"_gbk, "提示"_gbk);
        startup.OpenAddress("http://127.0.0.1:9/官网"_gbk);
        startup.EndProcess();
    };

    EXPECT_EQ(OpenMainWindow(window, routine, options), StartupOutcome::Ended);
    EXPECT_EQ(ends, 1);
    // Exactly one dialog: the fatal message is not followed by the watchdog's.
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text, "下载引擎加载失败请重试"_gbk);
    EXPECT_EQ(dialogs.calls[0].caption, "提示"_gbk);
    EXPECT_FALSE(window.isVisible());
    // The script is a separate process and may write its record after OpenMainWindow has returned.
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(record); }));
    std::ifstream in(record);
    std::string opened;
    std::getline(in, opened);
    // Compared with the plain literal, not a _gbk one: the address must be converted before it
    // reaches the script.
    EXPECT_EQ(opened, "http://127.0.0.1:9/官网");
}

}  // namespace
}  // namespace corvane
