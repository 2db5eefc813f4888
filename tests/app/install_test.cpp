#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "version.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;

const std::string kProgram = "bin/corvane";
const std::string kEntry = "share/applications/corvane.desktop";
const std::string kIcon = "share/icons/hicolor/scalable/apps/corvane.svg";

// Every regular file under `root`, as paths relative to it.
std::set<std::string> FilesUnder(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) {
            files.insert(fs::relative(item.path(), root).generic_string());
        }
    }
    return files;
}

class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        auto install = RunProgram(
            {CORVANE_CMAKE, "--install", CORVANE_BINARY_DIR, "--prefix", prefix_.path().string()},
            {}, std::chrono::minutes(2));
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    }

    fs::path Installed(const std::string& relative) const { return prefix_.path() / relative; }

    test::TempDir prefix_;
};

TEST_F(Install, PutsTheProgramItsEntryAndItsIconWhereADesktopLooks) {
    // The build tools, the test servers and the demo program stay out of an installation; the
    // publishers' tools come with it.
    EXPECT_EQ(FilesUnder(prefix_.path()),
              (std::set<std::string>{kProgram, "bin/corvane-encode-id", "bin/corvane-make-torrent",
                                     kEntry, kIcon}));

    // The installed program runs from its new place, without the build tree.
    auto version = RunProgram({Installed(kProgram).string(), "--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, std::string("corvane ") + CORVANE_VERSION + "\n");

    // desktop-file-validate prints errors, warnings and hints alike; a clean entry prints none.
    auto validate = RunProgram({"desktop-file-validate", Installed(kEntry).string()});
    EXPECT_EQ(validate.exitCode, 0);
    EXPECT_EQ(validate.out + validate.err, "");

    // The entry starts the installed program by name and shows the installed icon.
    const std::string entry = test::ReadFile(Installed(kEntry));
    EXPECT_NE(entry.find("\nExec=" + Installed(kProgram).filename().string() + "\n"),
              std::string::npos);
    EXPECT_NE(entry.find("\nIcon=" + Installed(kIcon).stem().string() + "\n"), std::string::npos);
    EXPECT_NE(entry.find("\nTerminal=false\n"), std::string::npos);
}

TEST_F(Install, TheIconDrawsAShapeInMoreThanOneColour) {
    int argc = 1;
    char name[] = "install_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    QSvgRenderer renderer(QString::fromStdString(Installed(kIcon).string()));
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.defaultSize().width(), renderer.defaultSize().height());

    // Rendered at a menu's size on a transparent ground: a shape, neither empty nor a full square,
    // painted in at least two solid colours.
    constexpr int kSize = 48;
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();

    int opaque = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 255) {
                ++opaque;
                colours.insert(pixel);
            }
        }
    }
    EXPECT_GT(opaque, kSize * kSize / 10);
    EXPECT_LT(opaque, kSize * kSize * 9 / 10);
    EXPECT_GE(colours.size(), 2);
}

}  // namespace
}  // namespace corvane
