// The install flow on a real main window: real archives extracted through the library the
// program carries, the engine's shutdown request arriving at a server on loopback, the
// desktop handler replaced by a recording script on PATH.

#include "ui/installer/install_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDialog>
#include <QEvent>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/engine/engine_client.h"
#include "core/installer/install_record.h"
#include "core/text/encoding.h"
#include "tests/support/archive_maker.h"
#include "tests/support/recording_server.h"
#include "tests/support/script_file.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::FileEntry;
using test::LinkEntry;
using test::ScopedEnv;
using test::TempDir;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t CountEntries(const fs::path& dir) {
    std::size_t n = 0;
    if (fs::exists(dir)) {
        for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(dir)) {
            ++n;
        }
    }
    return n;
}

// A directory of stand-in programs in front of the real PATH (7zz stays reachable).
std::string PathWith(const TempDir& dir) {
    const char* path = std::getenv("PATH");
    return dir.File("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

class InstallFlowTest : public test::WindowTest {
  protected:
    InstallFlowTest() {
        test::WriteScript(files.File("bin/xdg-open"),
                          "printf '%s\\n' \"$1\" >> '" + files.File("opened.txt") + "'\n");
        fs::create_directories(downloads);
        state.engine.rpcPort = std::to_string(engine.Port());
        state.engine.pid = getpid();  // the stand-in engine listens in this process
        state.packageFileName = "pkg.7z";
        window.第二步->下载目录->setText(QString::fromStdString(downloads.string() + "/"));
        window.第二步->安装目录->setText(QString::fromStdString(install.string() + "/"));
        // The folders a press of the start button leaves, which the installation takes.
        state.downloadDir = Utf8ToGbk(downloads.string() + "/");
        state.installDir = Utf8ToGbk(install.string() + "/");
    }

    InstallFlow::Environment Environment() {
        InstallFlow::Environment environment;
        environment.queryDiskSpace = [this](std::string_view, std::int64_t& used,
                                            std::int64_t& free, std::int64_t& total) {
            used = 0;
            free = freeMiB;
            total = freeMiB;
            return true;
        };
        environment.endProgram = [this] { ++programEnds; };
        return environment;
    }

    // The package names of these tests are ASCII: the same bytes in GBK and UTF-8.
    fs::path Package() const { return downloads / state.packageFileName; }

    // What the desktop handler was given, one line per call, once `lines` calls arrived.
    std::string Opened(int lines) const {
        const std::string record = files.File("opened.txt");
        test::WaitUntil([&] {
            const std::string text = ReadFile(record);
            return std::count(text.begin(), text.end(), '\n') >= lines;
        });
        return ReadFile(record);
    }

    // How many requests reached the engine once `expected` have (or the wait is over), each of
    // them checked to be the shutdown request. The window's engine worker sends them.
    std::size_t ShutdownRequests(std::size_t expected) const {
        engine.WaitForRequests(expected, std::chrono::seconds(5));
        const auto requests = engine.Requests();
        for (const auto& request : requests) {
            EXPECT_EQ(request.path, "/jsonrpc");
            EXPECT_EQ(request.body, ShutdownBody(state.engine.rpcSecret));
        }
        return requests.size();
    }

    // A small game tree packed as `format` into the package path.
    void MakePackage(const std::string& format) {
        ASSERT_TRUE(test::WriteArchive(Package().string(), format,
                                       {FileEntry("game/start.sh", "#!/bin/sh\n"),
                                        FileEntry("game/data/level1.dat", std::string(5000, 'x')),
                                        FileEntry("说明.txt", "说明")}));
    }
    void ExpectInstalledTree(const std::string& label) const {
        EXPECT_EQ(ReadFile(install / "game/start.sh"), "#!/bin/sh\n") << label;
        EXPECT_EQ(ReadFile(install / "game/data/level1.dat"), std::string(5000, 'x')) << label;
        EXPECT_EQ(ReadFile(install / "说明.txt"), "说明") << label;
    }

    bool Shown(QWidget* widget) const { return !widget->isHidden(); }

    TempDir files;
    ScopedEnv pathEnv{"PATH", PathWith(files).c_str()};
    test::RecordingServer engine;
    fs::path downloads = files.path() / "下载";
    fs::path install = files.path() / "游戏";
    std::int64_t freeMiB = 100000;
    int programEnds = 0;
    MainWindow window{state, dialogs, music};
    InstallFlow flow{window, Environment()};
};

TEST_F(InstallFlowTest, RealArchivesAreInstalledAndTheFinishedPageShown) {
    for (const std::string format : {"7z", "zip", "tar"}) {
        fs::remove_all(install);
        window.SetWizardPage(3);
        window.选择框EX4->setChecked(true);
        const std::size_t requestsBefore = engine.Requests().size();
        MakePackage(format);

        flow.InstallPackage();

        ExpectInstalledTree(format);
        EXPECT_EQ(window.WizardPage(), 4) << format;
        EXPECT_EQ(window.windowTitle(), QStringLiteral("安装完成")) << format;
        EXPECT_EQ(window.第三步->标签EX10->text(), QStringLiteral("正在安装")) << format;
        for (QWidget* hidden : {static_cast<QWidget*>(window.第三步->进度条EX1),
                                static_cast<QWidget*>(window.第三步->分组框EX2),
                                static_cast<QWidget*>(window.第三步->标签EX6),
                                static_cast<QWidget*>(window.第三步->信息框_内容1),
                                static_cast<QWidget*>(window.第三步->是否自动安装)}) {
            EXPECT_TRUE(hidden->isHidden()) << format << " " << hidden->objectName().toStdString();
        }
        EXPECT_TRUE(window.选择框EX4->isEnabled()) << format;
        EXPECT_FALSE(window.选择框EX4->isChecked()) << format;
        EXPECT_EQ(flow.Archiver().Library(), nullptr) << format;
        EXPECT_TRUE(fs::exists(Package())) << format;
        EXPECT_EQ(ShutdownRequests(requestsBefore + 1), requestsBefore + 1) << format;
        // The installation is recorded beside its files when the archive's directory tells
        // every file's CRC; a tar's does not, and leaves no record.
        InstallRecord record;
        std::string error;
        if (format == "tar") {
            EXPECT_EQ(LoadInstallRecord(install, record, error), RecordState::Missing);
        } else {
            ASSERT_EQ(LoadInstallRecord(install, record, error), RecordState::Loaded) << error;
            EXPECT_EQ(record.files.size(), 3u) << format;
            EXPECT_EQ(record.package.size, fs::file_size(Package())) << format;
            EXPECT_TRUE(VerifyInstallation(install, record, true).empty()) << format;
        }
    }
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(programEnds, 0);
}

TEST_F(InstallFlowTest, SpaceCheckAtAThousandMiBFree) {
    freeMiB = 1000;
    struct Case {
        std::int64_t packageBytes;
        bool proceeds;
        QString message;
    } cases[] = {
        {1048580000, true, {}},
        {1048587000, false,
         QStringLiteral("错误提示：安装需要1000.01MB当前选择位置剩余1000MB\r\n"
                        "剩余空间不足，请更换安装位置")},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.packageBytes);
        window.setWindowTitle(QStringLiteral("Corvane下载器"));
        window.窗口EX2->hide();
        window.第二步->安装目录->hide();
        // Not an archive: a package that goes ahead fails in the library, not in the check.
        { std::ofstream(Package(), std::ios::binary | std::ios::trunc) << "not an archive"; }
        fs::resize_file(Package(), static_cast<std::uintmax_t>(c.packageBytes));

        flow.InstallPackage();

        EXPECT_EQ(flow.FreeSpaceMiB(), 1000) << label;
        EXPECT_TRUE(Shown(window.第二步->安装目录)) << label;
        EXPECT_EQ(CountEntries(install), 0u) << label;
        if (c.proceeds) {
            EXPECT_EQ(window.windowTitle(), QStringLiteral("正在安装")) << label;
            EXPECT_EQ(window.第三步->标签EX10->text(), QStringLiteral("安装失败了请手动解压吧"))
                << label;
            EXPECT_FALSE(window.窗口EX2->信息框_内容->text().startsWith(QStringLiteral("错误")))
                << label;
            continue;
        }
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Corvane下载器")) << label;
        EXPECT_EQ(window.第三步->标签EX10->text(), QStringLiteral("剩余空间不足，请更换安装位置"))
            << label;
        InformationPanel* panel = window.窗口EX2;
        EXPECT_TRUE(Shown(panel)) << label;
        EXPECT_EQ(panel->y(), 207) << label;
        EXPECT_EQ(panel->信息框_内容->text(), c.message) << label;
        EXPECT_TRUE(Shown(panel->信息框_内容)) << label;
        EXPECT_TRUE(Shown(panel->安装错误按钮)) << label;
        EXPECT_FALSE(Shown(panel->按钮EX1)) << label;
        EXPECT_FALSE(Shown(panel->编辑框EX2)) << label;
    }
    // Every attempt asks the engine to shut down first.
    EXPECT_EQ(ShutdownRequests(2), 2u);
}

// A package that fails halfway over an earlier installation: the failure display as ever, the
// package kept and handed to the desktop, and the earlier installation exactly as it was.
TEST_F(InstallFlowTest, AFailedInstallationLeavesTheEarlierOneAsItWas) {
    fs::create_directories(install / "game");
    std::ofstream(install / "game/start.sh") << "#!/bin/sh\necho old\n";
    std::ofstream(install / "说明.txt") << "旧";
    state.packageFileName = "pkg.zip";
    // New files first, then links that lead out once followed through each other.
    ASSERT_TRUE(test::WriteArchive(
        Package().string(), "zip",
        {FileEntry("game/start.sh", "#!/bin/sh\necho new\n"), FileEntry("说明.txt", "新"),
         test::DirEntry("b"), LinkEntry("a", "b/.."), LinkEntry("c", "a/.."),
         FileEntry("game/data/level1.dat", "x")}));

    flow.InstallPackage();

    EXPECT_EQ(window.第三步->标签EX10->text(), QStringLiteral("安装失败了请手动解压吧"));
    // The message, then the cause the extraction named.
    const QStringList shown = window.窗口EX2->编辑框EX2->toPlainText().split('\n');
    ASSERT_EQ(shown.size(), 2) << shown.join('|').toStdString();
    EXPECT_EQ(shown[0], QStringLiteral("安装失败了请手动解压吧"));
    EXPECT_FALSE(shown[1].isEmpty());
    EXPECT_EQ(shown[1].toStdString(), GbkToUtf8(flow.Archiver().LastError()));
    EXPECT_TRUE(Shown(window.窗口EX2));
    EXPECT_EQ(Opened(1), Package().string() + "\n");
    EXPECT_TRUE(fs::exists(Package()));
    EXPECT_EQ(ReadFile(install / "game/start.sh"), "#!/bin/sh\necho old\n");
    EXPECT_EQ(ReadFile(install / "说明.txt"), "旧");
    EXPECT_EQ(CountEntries(install), 3u);
}

// The need shown is what the package unpacks to, as its directory declares it, not its size.
TEST_F(InstallFlowTest, TheSpaceNeededIsWhatThePackageUnpacksTo) {
    freeMiB = 2;
    state.packageFileName = "pkg.zip";
    ASSERT_TRUE(test::WriteArchive(Package().string(), "zip",
                                   {FileEntry("maps.bin", std::string(3 << 20, '\0'))}));
    ASSERT_LT(fs::file_size(Package()), 1u << 20);

    flow.InstallPackage();

    EXPECT_EQ(window.第三步->标签EX10->text(), QStringLiteral("剩余空间不足，请更换安装位置"));
    EXPECT_EQ(window.窗口EX2->信息框_内容->text(),
              QStringLiteral("错误提示：安装需要3MB当前选择位置剩余2MB\r\n"
                             "剩余空间不足，请更换安装位置"));
    EXPECT_EQ(CountEntries(install), 0u);
}

TEST(InstallFlowSpace, AnInstallDirectoryWithoutFileSystemHasNoRoom) {
    // No stand-in for the disk query here: the file system is asked, and a relative path has
    // none.
    TempDir home;
    AppState state = test::StateWithDataHome(home);
    test::ScriptedDialogs dialogs;
    MusicPlayer music;
    MainWindow window(state, dialogs, music);
    InstallFlow flow(window);
    state.engine.rpcPort = std::to_string(test::UnusedLoopbackPort());
    state.packageFileName = "pkg.zip";
    home.Write("pkg.zip", std::string(2 << 20, 'p'));
    window.第二步->下载目录->setText(QString::fromStdString(home.path().string() + "/"));
    window.第二步->安装目录->setText(QStringLiteral("relative/游戏/"));
    state.downloadDir = Utf8ToGbk(home.path().string() + "/");
    state.installDir = Utf8ToGbk("relative/游戏/");

    flow.InstallPackage();

    EXPECT_EQ(flow.FreeSpaceMiB(), 0);
    EXPECT_EQ(window.第三步->标签EX10->text(), QStringLiteral("剩余空间不足，请更换安装位置"));
    EXPECT_EQ(window.窗口EX2->信息框_内容->text(),
              QStringLiteral("错误提示：安装需要2MB当前选择位置剩余0Byte\r\n"
                             "剩余空间不足，请更换安装位置"));
}

TEST_F(InstallFlowTest, OnlyALowerCaseRarEndingGoesToTheUsersArchiver) {
    struct Case {
        const char* name;
        bool handedOver;
    } cases[] = {{"game.rar", true}, {"GAME.RAR", false}, {"game.Rar", false}};
    int handed = 0;
    for (const Case& c : cases) {
        fs::remove_all(install);
        home.Write("datatemp/Bgm.mp3", "music");
        dialogs.calls.clear();
        state.packageFileName = c.name;
        window.SetWizardPage(3);
        // A real archive whatever its name, so a name that is extracted really is.
        MakePackage("zip");

        flow.InstallPackage();

        EXPECT_EQ(fs::exists(home.path() / "datatemp/Bgm.mp3"), !c.handedOver) << c.name;
        if (c.handedOver) {
            ++handed;
            EXPECT_EQ(programEnds, handed) << c.name;
            ASSERT_EQ(dialogs.calls.size(), 1u) << c.name;
            EXPECT_EQ(dialogs.calls[0].kind, "Inform");
            EXPECT_EQ(dialogs.calls[0].text, "rar安装失败了请手动解压吧！"_gbk);
            EXPECT_EQ(dialogs.calls[0].caption, "提示"_gbk);
            EXPECT_EQ(Opened(handed), [&] {
                std::string lines;
                for (int i = 0; i < handed; ++i) {
                    lines += Package().string() + "\n";
                }
                return lines;
            }()) << c.name;
            EXPECT_EQ(CountEntries(install), 0u) << c.name;
            EXPECT_EQ(window.WizardPage(), 3) << c.name;
        } else {
            EXPECT_EQ(programEnds, handed) << c.name;
            EXPECT_TRUE(dialogs.calls.empty()) << c.name;
            ExpectInstalledTree(c.name);
            EXPECT_EQ(window.WizardPage(), 4) << c.name;
        }
    }
    EXPECT_EQ(ShutdownRequests(3), 3u);
}

TEST_F(InstallFlowTest, DeleteOfferAfterInstalling) {
    struct Case {
        const char* setting;
        bool answer;
        bool asked;
        bool packageStays;
    } cases[] = {
        {"是", true, true, false},
        {"是", false, true, true},
        {"否", true, false, true},
        {"", true, false, true},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.setting) + (c.answer ? " yes" : " no");
        state.remote.promptDeletePackage = Utf8ToGbk(c.setting);
        dialogs.yes = c.answer;
        dialogs.calls.clear();
        MakePackage("zip");

        flow.InstallPackage();

        ExpectInstalledTree(label);
        EXPECT_EQ(fs::exists(Package()), c.packageStays) << label;
        if (c.asked) {
            ASSERT_EQ(dialogs.calls.size(), 1u) << label;
            EXPECT_EQ(dialogs.calls[0].kind, "AskYesNo");
            EXPECT_EQ(dialogs.calls[0].text, "安装已完成是否删除安装包？"_gbk);
            EXPECT_EQ(dialogs.calls[0].caption, "提示"_gbk);
        } else {
            EXPECT_TRUE(dialogs.calls.empty()) << label;
        }
    }
}

TEST_F(InstallFlowTest, FailedExtractionsShowTheFailureAndLeaveNothingOutside) {
    const fs::path outside = files.path() / "outside";
    fs::create_directories(outside);
    static constexpr char kCorrupt[] = "7z\xBC\xAF\x27\x1C\0\x04garbage after the signature";
    struct Case {
        const char* label;
        const char* format;  // nullptr: `raw` is the package
        std::vector<test::ArchiveEntry> entries;
        std::string raw = {};
    } cases[] = {
        {"corrupt", nullptr, {}, std::string(kCorrupt, sizeof kCorrupt - 1)},
        // No archive at all, though zeros read as an empty tar archive and an empty file as
        // an archive of nothing: installing them would leave an empty folder.
        {"zeros", nullptr, {}, std::string(1048576, '\0')},
        {"empty file", nullptr, {}, ""},
        {"dotdot zip", "zip", {FileEntry("fine.txt", "fine"), FileEntry("../outside/a", "evil")}},
        {"dotdot 7z", "7z", {FileEntry("fine.txt", "fine"), FileEntry("../outside/b", "evil")}},
        {"absolute tar",
         "tar",
         {FileEntry("fine.txt", "fine"), FileEntry(outside.string() + "/c", "evil")}},
        {"symlink zip",
         "zip",
         {FileEntry("fine.txt", "fine"), LinkEntry("link", outside.string()),
          FileEntry("link/d", "evil")}},
    };
    int opened = 0;
    for (const Case& c : cases) {
        fs::remove_all(install);
        window.窗口EX2->hide();
        window.窗口EX2->编辑框EX2->hide();
        window.窗口EX2->信息框_内容->show();
        window.窗口EX2->安装错误按钮->hide();
        window.第二步->安装目录->hide();
        if (c.format == nullptr) {
            std::ofstream(Package(), std::ios::binary | std::ios::trunc) << c.raw;
        } else {
            ASSERT_TRUE(test::WriteArchive(Package().string(), c.format, c.entries)) << c.label;
        }

        flow.InstallPackage();

        ++opened;
        InformationPanel* panel = window.窗口EX2;
        EXPECT_EQ(window.第三步->标签EX10->text(), QStringLiteral("安装失败了请手动解压吧"))
            << c.label;
        EXPECT_TRUE(Shown(panel->编辑框EX2)) << c.label;
        // The message, and under it the cause the extraction named.
        EXPECT_EQ(panel->编辑框EX2->toPlainText(),
                  QStringLiteral("安装失败了请手动解压吧\n") +
                      QString::fromStdString(GbkToUtf8(flow.Archiver().LastError())))
            << c.label;
        EXPECT_FALSE(flow.Archiver().LastError().empty()) << c.label;
        EXPECT_FALSE(Shown(panel->信息框_内容)) << c.label;
        EXPECT_TRUE(Shown(panel->安装错误按钮)) << c.label;
        EXPECT_TRUE(Shown(window.第二步->安装目录)) << c.label;
        // The failure shows whole: the panel too, not only the status line.
        EXPECT_TRUE(Shown(panel)) << c.label;
        EXPECT_NE(window.WizardPage(), 4) << c.label;
        EXPECT_EQ(window.windowTitle(), QStringLiteral("正在安装")) << c.label;
        // The library stays mapped after a failure.
        EXPECT_NE(flow.Archiver().Library(), nullptr) << c.label;
        EXPECT_EQ(CountEntries(outside), 0u) << c.label;
        if (c.format == nullptr) {
            EXPECT_EQ(CountEntries(install), 0u) << c.label;
        }
        const std::string record = Opened(opened);
        EXPECT_TRUE(record.ends_with(Package().string() + "\n")) << c.label << ": " << record;
    }
    EXPECT_EQ(programEnds, 0);
}

// Records what becomes of the library's dialog once it is shown: its title and size after each
// change of title. Titles are kept as copies of their own: the library's literal texts go away
// with the library. (That the dialog keeps its place is checked with a dialog of the test's
// own, whose place is known.)
class DialogWatcher : public QObject {
  public:
    struct Sight {
        std::string title;
        QSize size;
    };

    bool eventFilter(QObject* object, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(object);
        if (dialog != nullptr && event->type() == QEvent::Show && !shown) {
            shown = Sight{dialog->windowTitle().toStdString(), dialog->size()};
        }
        if (dialog != nullptr && shown && event->type() == QEvent::WindowTitleChange) {
            titles.push_back({dialog->windowTitle().toStdString(), dialog->size()});
        }
        return false;
    }

    std::optional<Sight> shown;
    std::vector<Sight> titles;
};

TEST_F(InstallFlowTest, TheLibrarysWindowIsResizedAndRetitledDuringTheExtraction) {
    // Large enough that the extraction outlasts the first ticks of the capture timer.
    const fs::path source = files.path() / "source";
    fs::create_directories(source / "data");
    test::WriteRandomFile((source / "data/pack.pak").string(), 24 << 20, 7);
    ASSERT_TRUE(test::Run7zz({"a", "-bd", "-mx=1", Package().string(), source.string() + "/."}));
    DialogWatcher watcher;
    qApp->installEventFilter(&watcher);

    flow.InstallPackage();
    qApp->removeEventFilter(&watcher);

    EXPECT_EQ(window.WizardPage(), 4);
    EXPECT_EQ(fs::file_size(install / "data/pack.pak"), 24u << 20);
    ASSERT_TRUE(watcher.shown.has_value());
    EXPECT_EQ(watcher.shown->title, "Extracting");
    ASSERT_EQ(watcher.titles.size(), 1u);
    EXPECT_EQ(watcher.titles[0].title, "正在安装请勿关闭！");
    EXPECT_EQ(watcher.titles[0].size, QSize(320, 150));
    EXPECT_NE(watcher.shown->size, QSize(320, 150));
    EXPECT_FALSE(window.时钟3->IsRunning());
}

}  // namespace
}  // namespace corvane
