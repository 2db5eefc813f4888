#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "version.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;

// Every file a copy installs carries its application id.
const std::string kId = CORVANE_APP_ID;
const std::string kProgram = "bin/" + kId;
const std::string kEntry = "share/applications/" + kId + ".desktop";
// The software centre's description, named by its reversed-domain id ending in the id.
const std::string kMetainfoFolder = "share/metainfo/";
const std::string kIcon = "share/icons/hicolor/scalable/apps/" + kId + ".svg";
// The bitmap sizes of the icon theme.
const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

std::string BitmapIcon(int size) {
    const std::string side = std::to_string(size);
    return "share/icons/hicolor/" + side + "x" + side + "/apps/" + kId + ".png";
}

// What the program's own component installs (a package's content): no publisher tool.
std::set<std::string> ProgramFiles() {
    // The program's decoder program lies beside it, under its id.
    std::set<std::string> files = {kProgram, kProgram + "-decoder", kEntry, kIcon,
                                   "share/man/man1/" + kId + ".1"};
    for (int size : kIconSizes) {
        files.insert(BitmapIcon(size));
    }
    return files;
}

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
    void SetUp() override { InstallInto(prefix_, {}); }

    static void InstallInto(const test::TempDir& prefix, const std::string& component) {
        std::vector<std::string> argv = {CORVANE_CMAKE, "--install", CORVANE_BINARY_DIR, "--prefix",
                                         prefix.path().string()};
        if (!component.empty()) {
            argv.insert(argv.end(), {"--component", component});
        }
        auto install = RunProgram(argv, {}, std::chrono::minutes(2));
        ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    }

    fs::path Installed(const std::string& relative) const { return prefix_.path() / relative; }

    test::TempDir prefix_;
};

TEST_F(Install, PutsTheProgramItsEntryAndItsIconWhereADesktopLooks) {
    // The build tools, the test servers and the demo program stay out of an installation; the
    // publishers' tools come with it.
    std::set<std::string> everything = ProgramFiles();
    everything.insert({"bin/corvane-encode-id", "bin/corvane-make-torrent"});
    // One description, whose file is named after its id.
    std::string metainfo;
    for (const std::string& file : FilesUnder(prefix_.path())) {
        if (file.rfind(kMetainfoFolder, 0) == 0) {
            EXPECT_TRUE(metainfo.empty()) << file;
            metainfo = file;
        }
    }
    // The id's last element: the application id with "-" and "." made "_".
    std::string element = kId;
    std::replace(element.begin(), element.end(), '-', '_');
    std::replace(element.begin(), element.end(), '.', '_');
    const std::string suffix = "." + element + ".metainfo.xml";
    ASSERT_GT(metainfo.size(), kMetainfoFolder.size() + suffix.size());
    EXPECT_EQ(metainfo.substr(metainfo.size() - suffix.size()), suffix);
    everything.insert(metainfo);
    EXPECT_EQ(FilesUnder(prefix_.path()), everything);
    // A player's package holds the program's component alone: two publishers' packages then
    // share no file.
    test::TempDir program;
    InstallInto(program, "program");
    std::set<std::string> programFiles = ProgramFiles();
    programFiles.insert(metainfo);
    EXPECT_EQ(FilesUnder(program.path()), programFiles);

    // The installed program runs from its new place, without the build tree.
    auto version = RunProgram({Installed(kProgram).string(), "--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, kId + " " + CORVANE_VERSION + "\n");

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
    // The window's X11 class is the application id: the dock groups it under this entry.
    EXPECT_NE(entry.find("\nStartupWMClass=" + kId + "\n"), std::string::npos);

    // The software centre's description names its own id (its file's name), the entry and the
    // program, and is valid.
    const std::string metainfoPath = Installed(metainfo).string();
    const std::string description = test::ReadFile(metainfoPath);
    const std::string cid = fs::path(metainfo).filename().string();
    EXPECT_NE(description.find("<id>" + cid.substr(0, cid.size() - 13) + "</id>"),
              std::string::npos);
    EXPECT_NE(description.find("<launchable type=\"desktop-id\">" + kId + ".desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(description.find("<binary>" + kId + "</binary>"), std::string::npos);
    auto appstream = RunProgram({"appstreamcli", "validate", "--no-net", metainfoPath});
    EXPECT_EQ(appstream.exitCode, 0) << appstream.out << appstream.err;
}

TEST_F(Install, EachBitmapIconHasItsFoldersSize) {
    int argc = 1;
    char name[] = "install_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    for (int size : kIconSizes) {
        SCOPED_TRACE(size);
        QImage image(QString::fromStdString(Installed(BitmapIcon(size)).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_TRUE(image.hasAlphaChannel());
        // Drawn, with clear corners around the shape.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size * 2 / 5)), 255);
    }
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
