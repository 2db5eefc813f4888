#include <gtest/gtest.h>

#include <QImage>
#include <QSet>
#include <QString>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;

// The demo program's window has a fixed size.
constexpr int kWidth = 560;
constexpr int kHeight = 280;

// Far above the second or so the program takes; only a hung program reaches it.
constexpr std::chrono::seconds kLimit(60);

TEST(DemoGame, SavesAPictureOfItsWindowAndQuits) {
    test::TempDir dir;
    // A name outside ASCII, as install directories often are.
    const std::string picture = dir.File("演示截图.png");
    auto result = RunProgram({CORVANE_DEMO_GAME}, {{"CORVANE_DEMO_SCREENSHOT", picture}}, kLimit);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;

    QImage image(QString::fromStdString(picture), "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), kWidth);
    EXPECT_EQ(image.height(), kHeight);
    // Text and a button, drawn with smoothed edges, give many shades; a blank window gives one.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 20);

    // The picture is written under another name and renamed: nothing else is left behind.
    int entries = 0;
    for (const auto& item : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(item.path().filename().string(), "演示截图.png");
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(DemoGame, APictureItCannotWriteIsAFailureNamingTheFile) {
    test::TempDir dir;
    const std::string picture = dir.File("missing/picture.png");
    auto result = RunProgram({CORVANE_DEMO_GAME}, {{"CORVANE_DEMO_SCREENSHOT", picture}}, kLimit);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(picture), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace corvane
