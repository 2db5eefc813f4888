/*
 * Drives a real main window through its controls and public methods, then checks widgets, files
 * and the player for the result: layout, wizard pages, folder choice, closing, music, fades,
 * dragging, button contrast and launching the installed program. The fixture's window and the
 * extra windows some tests build share the same state, dialogs and music objects, so a value
 * changed there is still in place for a window made later in the same test. The fixture sets the
 * transition time to zero, and tests about fades set their own. Effects of a click are checked at
 * once where the handler does the work directly, and through WaitUntil where they need the event
 * loop.
 */
#include "ui/shell/main_window.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QMouseEvent>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/platform/paths.h"
#include "core/platform/program_location.h"
#include "core/shell/window_commands.h"
#include "core/text/encoding.h"
#include "tests/support/script_file.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "ui/chrome/drop_shadow.h"
#include "ui/shell/default_picture.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Half a second of silence as a WAV file: something the music player really plays.
std::string SilentWav() {
    // The length 44 is given because the header holds zero bytes: built from the bare literal, the
    // string would end at the first one, after six bytes. The header's data size is 0x2b00, so the
    // number of zero bytes appended in the return must change together with it.
    std::string wav(
        "RIFF\x24\x2b\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xac\0\0\x02\0\x10\0"
        "data\0\x2b\0\0",
        44);
    return wav + std::string(0x2b00, '\0');
}

// Sends only the release, without a press before it, so it works for labels that act on the
// release. sendEvent delivers directly, so the label's handler has finished when this returns and
// callers can check the outcome at once.
void ClickLabel(QLabel* label) {
    QPointF centre = label->rect().center();
    QMouseEvent release(QEvent::MouseButtonRelease, centre, label->mapToGlobal(centre),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &release);
}

// A pixel's relative luminance, as contrast ratios are reckoned.
double Luminance(QRgb pixel) {
    auto linear = [](int value) {
        double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) +
           0.0722 * linear(qBlue(pixel));
}

// What a window button looks like: its lightest pixel (the glyph's stroke) and its most common
// one (what is behind the glyph).
struct ButtonLook {
    QRgb glyph = 0;
    QRgb behind = 0;
    // Adding 0.05 to both sides keeps the division defined on pure black. White on black gives
    // 1.05 / 0.05 = 21, the highest value, and equal colours give 1.
    double Contrast() const { return (Luminance(glyph) + 0.05) / (Luminance(behind) + 0.05); }
};

// One pass counts the colours and keeps the lightest, a second finds the most common. Both
// comparisons are strict: the first of equally light pixels stays, while a tie for most common
// falls to whichever colour the hash yields first. An empty picture leaves both at 0, a contrast
// of 1.
ButtonLook LookOf(const QImage& picture) {
    ButtonLook look;
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            QRgb pixel = picture.pixel(x, y);
            ++counts[pixel];
            if (Luminance(pixel) > Luminance(look.glyph)) {
                look.glyph = pixel;
            }
        }
    }
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            look.behind = it.key();
        }
    }
    return look;
}

// Has the size of the window's client area, 854 by 480, so the colour can cover the whole window
// without scaling.
QImage Filled(QColor color) {
    QImage image(854, 480, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

class MainWindowTest : public test::WindowTest {
  protected:
    MainWindowTest() {
        // The window member is already built when this body runs, so the notice reaches it only
        // because the window reads the shared state later, when the notice is asked for.
        state.remote.noticeText = "欢迎"_gbk;
        window.窗口EX1->SetTransitionDuration(0);
    }

    std::filesystem::path WorkDir() const { return home.path() / "datatemp"; }
    void PutWorkFile(const std::string& name, const std::string& content) {
        home.Write("datatemp/" + name, content);
    }
    bool WaitClosed() {
        return test::WaitUntil([&] { return !window.isVisible(); });
    }

    MainWindow window{state, dialogs, music};
};

TEST_F(MainWindowTest, ControlsCarryTheirNamesPlacesAndFirstTexts) {
    struct Case {
        const char* name;
        QRect place;
        QString text;  // for labels and buttons; null for other kinds
    } cases[] = {
        {"选择框EX4", {749, 19, 48, 16}, {}},
        {"按钮_最小化", {797, 16, 20, 20}, {}},
        {"按钮_关闭", {821, 16, 20, 20}, {}},
        {"窗口EX2", {220, 226, 414, 136}, {}},
        {"选择夹EX1", {0, 309, 854, 176}, {}},
        {"信息框_内容", {15, 16, 384, 72}, QStringLiteral("公告内容")},
        {"编辑框EX2", {-1, 16, 416, 72}, {}},
        {"按钮EX1", {136, 93, 142, 37}, QStringLiteral("已阅")},
        {"安装错误按钮", {136, 93, 142, 37}, QStringLiteral("已阅")},
        {"按钮EX10", {356, 16, 142, 37}, QStringLiteral("开始安装")},
        {"标签EX2", {758, 134, 80, 26}, QStringLiteral("自定义安装 >")},
        {"标签EX1", {144, 134, 80, 26}, QStringLiteral("用户协议公告")},
        {"分组框EX1", {24, 31, 694, 34}, {}},
        {"标签EX3", {16, 1, 70, 32}, QStringLiteral("下载位置：")},
        {"下载目录", {111, 32, 606, 32}, {}},
        {"安装目录", {111, 32, 606, 32}, {}},
        {"按钮EX3", {742, 31, 90, 34}, QStringLiteral("浏览")},
        {"按钮EX2", {691, 120, 140, 32}, QStringLiteral("开始下载")},
        {"按钮EX4", {534, 120, 140, 32}, QStringLiteral("返回")},
        {"标签EX7", {144, 134, 80, 26}, QStringLiteral("用户协议公告")},
        {"标签EX10", {143, 16, 568, 72}, QStringLiteral("正在初始化下载引擎")},
        {"分组框EX2", {72, 88, 710, 16}, {}},
        {"进度条EX1", {0, 0, 710, 16}, {}},
        {"标签EX6", {159, 84, 536, 24}, QString("")},
        {"信息框_内容1",
         {247, 136, 360, 24},
         QStringLiteral("提示：长时间没反应,关闭重新打开,点下载会继续下载")},
        {"标签EX8", {393, 28, 68, 32}, QStringLiteral("安装完成")},
        {"按钮EX6", {357, 88, 140, 32}, QStringLiteral("立即体验")},
    };
    for (Case& c : cases) {
        // findChild searches the whole tree by object name, so the table can mix controls of the
        // window with those of its pages and panels. The places are relative to each control's own
        // parent, which is why several rows overlap.
        auto* control = window.findChild<QWidget*>(QString::fromUtf8(c.name));
        ASSERT_NE(control, nullptr) << c.name;
        // A check box too narrow for its text in this font grows to show it (the music box
        // keeping its right edge), and the label after it moves along.
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            const int grown = std::max(c.place.width(), box->sizeHint().width());
            // QRect::right() is left + width - 1, so right() + 1 is the edge to keep. For the
            // music box that is 749 + 48 = 797, where the minimise button begins; a box grown to
            // 60 has to start at 797 - 60 = 737. Other boxes keep their left edge and grow to the
            // right.
            c.place =
                std::string_view(c.name) == "选择框EX4"
                    ? QRect(c.place.right() + 1 - grown, c.place.top(), grown, c.place.height())
                    : QRect(c.place.topLeft(), QSize(grown, c.place.height()));
        }
        for (const auto& [label, box] :
             {std::pair{"标签EX1", "选择框EX1"}, {"标签EX7", "选择框EX3"}}) {
            if (std::string_view(c.name) == label) {
                // The label starts at its table position or just past the box, whichever is
                // further right. With a box ending before x = 144 the row's own 144 stands.
                const int after =
                    window.findChild<QWidget*>(QString::fromUtf8(box))->geometry().right() + 1;
                c.place.moveLeft(std::max(c.place.left(), after));
            }
        }
        EXPECT_EQ(control->geometry(), c.place) << c.name;
        // Null and empty differ here: {} makes a null text and skips the check, while QString("")
        // is empty but not null, so 标签EX6 is still checked to have no text.
        if (c.text.isNull()) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(control)) {
            EXPECT_EQ(label->text(), c.text) << c.name;
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            EXPECT_EQ(button->text(), c.text) << c.name;
        }
    }
    EXPECT_EQ(window.size(), QSize(854, 480));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Corvane下载器"));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.WizardPage(), 1);
    EXPECT_EQ(window.选择框EX4->text(), QStringLiteral("音乐"));
    EXPECT_EQ(window.第三步->是否自动安装->text(), QStringLiteral("下载完成后自动安装"));
    EXPECT_EQ(window.第一步->选择框EX1->text(), QStringLiteral(" 同意游戏用户协议"));
    EXPECT_EQ(window.第二步->选择框EX2->text(), QStringLiteral(" 创建桌面图标"));
    EXPECT_EQ(window.窗口EX1->Picture().size(), QSize(854, 480));
    // isHidden() is used because the window has not been shown: isVisible() would be false for
    // every child, whereas isHidden() tells which ones were hidden explicitly.
    EXPECT_TRUE(window.窗口EX2->isHidden());
    EXPECT_TRUE(window.窗口EX2->编辑框EX2->isHidden());
    EXPECT_FALSE(window.窗口EX2->按钮EX1->isHidden());
    EXPECT_TRUE(window.窗口EX2->安装错误按钮->isHidden());
    EXPECT_TRUE(window.第二步->安装目录->isHidden());
    EXPECT_FALSE(window.第二步->下载目录->isHidden());
    for (WindowTimer* timer : {window.时钟1, window.时钟2, window.时钟3}) {
        EXPECT_FALSE(timer->IsRunning()) << timer->objectName().toStdString();
    }
}

// Runs a table of setup, action and check steps, each case on its own window. The start button's
// callback is replaced by a counter, so a case can tell that a download was asked for without one
// running.
TEST_F(MainWindowTest, UserCommands) {
    int starts = 0;
    const QString programDir = ToQt(ProgramDirectory());
    ASSERT_FALSE(programDir.isEmpty());

    struct Case {
        const char* name;
        std::function<void(MainWindow&)> setup;
        std::function<void(MainWindow&)> action;
        std::function<void(MainWindow&)> check;
    };
    const std::vector<Case> cases = {
        {"开始安装 opens page 2 on the program's folder", [](MainWindow&) {},
         [&](MainWindow& w) { w.第一步->按钮EX10->click(); },
         [&](MainWindow& w) {
             EXPECT_EQ(w.WizardPage(), 2);
             EXPECT_EQ(w.第二步->下载目录->text(), programDir);
         }},
        {"自定义安装 opens page 2 on the remembered directory",
         [&](MainWindow&) {
             // An ASSERT inside a lambda leaves only that lambda. After a failed setup the action
             // and the check still run, and their failures then follow from this one.
             ASSERT_TRUE(CreateDirectoryPath(state.workDir));
             ASSERT_TRUE(SaveDownloadDirectory(state.workDir, "/data/游戏/"_gbk));
         },
         [&](MainWindow& w) { ClickLabel(w.第一步->标签EX2); },
         [&](MainWindow& w) {
             EXPECT_EQ(w.WizardPage(), 2);
             EXPECT_EQ(w.第二步->下载目录->text(), QStringLiteral("/data/游戏/"));
         }},
        {"返回 keeps the start button's text and the directory box",
         [&](MainWindow& w) { w.OnChooseInstallLocation(); },
         [&](MainWindow& w) { w.第二步->按钮EX4->click(); },
         [&](MainWindow& w) {
             EXPECT_EQ(w.WizardPage(), 1);
             EXPECT_EQ(w.第二步->按钮EX2->text(), QStringLiteral("开始安装"));
             EXPECT_FALSE(w.第二步->安装目录->isHidden());
             EXPECT_TRUE(w.第二步->下载目录->isHidden());
         }},
        {"an empty choice shows 目录无效 and hides the start button", [](MainWindow&) {},
         [&](MainWindow& w) { w.第二步->按钮EX3->click(); },
         [&](MainWindow& w) {
             EXPECT_FALSE(w.窗口EX2->isHidden());
             EXPECT_EQ(w.窗口EX2->信息框_内容->text(), QStringLiteral("目录无效"));
             EXPECT_FALSE(w.窗口EX2->信息框_内容->isHidden());
             EXPECT_TRUE(w.第二步->按钮EX2->isHidden());
             ASSERT_EQ(dialogs.calls.size(), 1u);
             EXPECT_EQ(dialogs.calls[0].text, "选择下载目录"_gbk);
         }},
        {"a chosen folder gets one slash and the start button back",
         [&](MainWindow& w) {
             // The button is hidden first so that the check proves a valid choice brings it back,
             // undoing what an invalid choice does.
             w.第二步->按钮EX2->hide();
             dialogs.folders = {"/srv/下载"_gbk};
         },
         [&](MainWindow& w) { w.第二步->按钮EX3->click(); },
         [&](MainWindow& w) {
             EXPECT_EQ(w.第二步->下载目录->text(), QStringLiteral("/srv/下载/"));
             EXPECT_FALSE(w.第二步->按钮EX2->isHidden());
             EXPECT_TRUE(w.窗口EX2->isHidden());
         }},
        {"a folder with its slash, or the root, gets no second one",
         [&](MainWindow&) {
             dialogs.folders = {"/srv/", "/"};
         },
         [&](MainWindow& w) {
             // The two queued answers are used in order, one per click. The first result is
             // checked here, between the clicks, because the second click overwrites the same box.
             w.第二步->按钮EX3->click();
             EXPECT_EQ(w.第二步->下载目录->text(), QStringLiteral("/srv/"));
             w.第二步->按钮EX3->click();
         },
         [&](MainWindow& w) { EXPECT_EQ(w.第二步->下载目录->text(), QStringLiteral("/")); }},
        {"while installing, the folder dialog fills the install directory",
         [&](MainWindow& w) {
             w.OnChooseInstallLocation();
             // The download box is hidden at this point but keeps its text. Giving it a value of
             // its own lets the check show that the choice went to the install box alone.
             w.第二步->下载目录->setText(QStringLiteral("/dl/"));
             dialogs.folders = {"/opt/游戏"_gbk};
         },
         [&](MainWindow& w) { w.第二步->按钮EX3->click(); },
         [&](MainWindow& w) {
             EXPECT_EQ(w.第二步->安装目录->text(), QStringLiteral("/opt/游戏/"));
             EXPECT_EQ(w.第二步->下载目录->text(), QStringLiteral("/dl/"));
             EXPECT_EQ(dialogs.calls.at(0).text, "选择安装目录"_gbk);
         }},
        {"用户协议公告 on page 1 shows the notice and leaves the buttons",
         [&](MainWindow& w) {
             // Both buttons are set to the opposite of their first state. The page 1 notice must
             // leave them so, while the page 2 notice must swap them back; from the first state
             // the two behaviours would look the same.
             w.窗口EX2->按钮EX1->hide();
             w.窗口EX2->安装错误按钮->show();
         },
         [&](MainWindow& w) { ClickLabel(w.第一步->标签EX1); },
         [&](MainWindow& w) {
             EXPECT_FALSE(w.窗口EX2->isHidden());
             EXPECT_EQ(w.窗口EX2->信息框_内容->text(), QStringLiteral("欢迎"));
             EXPECT_TRUE(w.窗口EX2->按钮EX1->isHidden());
             EXPECT_FALSE(w.窗口EX2->安装错误按钮->isHidden());
         }},
        {"用户协议公告 on page 2 shows the notice with its own 已阅 button",
         [&](MainWindow& w) {
             w.窗口EX2->按钮EX1->hide();
             w.窗口EX2->安装错误按钮->show();
         },
         [&](MainWindow& w) { ClickLabel(w.第二步->标签EX7); },
         [&](MainWindow& w) {
             EXPECT_FALSE(w.窗口EX2->isHidden());
             EXPECT_EQ(w.窗口EX2->信息框_内容->text(), QStringLiteral("欢迎"));
             EXPECT_FALSE(w.窗口EX2->按钮EX1->isHidden());
             EXPECT_TRUE(w.窗口EX2->安装错误按钮->isHidden());
         }},
        {"已阅 closes the panel", [&](MainWindow& w) { w.窗口EX2->show(); },
         [&](MainWindow& w) { w.窗口EX2->按钮EX1->click(); },
         [&](MainWindow& w) { EXPECT_TRUE(w.窗口EX2->isHidden()); }},
        {"the install error's 已阅 leads to choosing the install location",
         [&](MainWindow& w) {
             w.窗口EX2->show();
             w.窗口EX2->安装错误按钮->show();
             w.SetWizardPage(3);
         },
         [&](MainWindow& w) { w.窗口EX2->安装错误按钮->click(); },
         [&](MainWindow& w) {
             EXPECT_TRUE(w.窗口EX2->isHidden());
             EXPECT_TRUE(w.窗口EX2->安装错误按钮->isHidden());
             EXPECT_EQ(w.WizardPage(), 2);
             EXPECT_EQ(w.第二步->标签EX3->text(), QStringLiteral("安装位置："));
             EXPECT_EQ(w.第二步->按钮EX2->text(), QStringLiteral("开始安装"));
             EXPECT_FALSE(w.第二步->安装目录->isHidden());
             EXPECT_TRUE(w.第二步->下载目录->isHidden());
         }},
        {"the start button starts the download whatever its text",
         [&](MainWindow& w) { w.第二步->按钮EX2->setText(QStringLiteral("开始安装")); },
         [&](MainWindow& w) {
             w.第二步->按钮EX2->click();
             w.第二步->按钮EX2->setText(QStringLiteral("开始下载"));
             w.第二步->按钮EX2->click();
         },
         [&](MainWindow&) { EXPECT_EQ(starts, 2); }},
    };
    // Only the window, the dialogs' records, the counter and the working directory are renewed per
    // case. The state object is shared, so a case that changed a field in it would affect the
    // cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh window and an empty working directory.
        std::filesystem::remove_all(WorkDir());
        // Checks read the recorded calls by count and by first index, and an unused folder answer
        // would otherwise be handed to the next case that opens the dialog.
        dialogs.calls.clear();
        dialogs.folders.clear();
        starts = 0;
        MainWindow fresh(state, dialogs, music);
        fresh.SetStartDownload([&] { ++starts; });
        c.setup(fresh);
        c.action(fresh);
        c.check(fresh);
    }
}

// The table holds two rules. Page 4 removes the working directory whether or not there is music;
// the earlier pages keep it. The music file goes when music is configured, and otherwise only
// along with the directory, so page 2 without music is the one row that keeps it.
TEST_F(MainWindowTest, ClosingRemovesWhatTheStateSays) {
    struct Case {
        int page;
        bool musicConfigured;
        bool musicFileLeft, workDirLeft;
    } cases[] = {
        {1, true, false, true},   {2, false, true, true},  {3, true, false, true},
        {4, false, false, false}, {4, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + (c.musicConfigured ? " with" : " without") +
                     " music");
        // Both files are written anew for each row, since the close in the row before may have
        // deleted them. The ini file stands for the rest of the directory.
        PutWorkFile("Bgm.mp3", SilentWav());
        PutWorkFile("downloadconfig.ini", "[配置]\n"_gbk);
        MainWindow closing(state, dialogs, music);
        closing.窗口EX1->SetTransitionDuration(0);
        if (c.musicConfigured) {
            ASSERT_TRUE(music.PlayLooped(MusicFilePath(state.workDir)));
        } else {
            closing.选择框EX4->hide();
        }
        closing.SetWizardPage(c.page);
        // Timers are idle in a new window, so the later check that this one has stopped would mean
        // nothing without giving it a period first.
        closing.时钟1->SetPeriod(1000);
        closing.show();

        closing.按钮_关闭->click();
        ASSERT_TRUE(test::WaitUntil([&] { return !closing.isVisible(); }));
        EXPECT_FALSE(closing.时钟1->IsRunning());
        EXPECT_FALSE(music.IsPlaying());
        EXPECT_EQ(std::filesystem::exists(WorkDir() / "Bgm.mp3"), c.musicFileLeft);
        EXPECT_EQ(std::filesystem::exists(WorkDir() / "downloadconfig.ini"), c.workDirLeft);
        // The player outlives the window of this round and is shared with the next, which must
        // begin without music.
        music.Stop();
    }
}

TEST_F(MainWindowTest, MusicStartsWhenConfiguredAndFollowsItsCheckBox) {
    PutWorkFile("Bgm.mp3", SilentWav());
    window.OnCreated();
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(ShadowOf(&window), nullptr);
    EXPECT_FALSE(music.IsPlaying());  // no music configured

    state.remote.musicUrl = "默认"_gbk;
    // The first window ran OnCreated before the address was set, so a new one is needed to go
    // through creation with music configured.
    MainWindow withMusic(state, dialogs, music);
    withMusic.OnCreated();
    EXPECT_TRUE(music.IsPlaying());
    withMusic.选择框EX4->setChecked(false);
    // Clearing the box pauses the player, and checking it again makes the same player go on.
    EXPECT_TRUE(music.IsPaused());
    withMusic.选择框EX4->setChecked(true);
    EXPECT_TRUE(music.IsPlaying());
}

TEST_F(MainWindowTest, TheSkinPanelFadesTheWindowInAndOut) {
    // The fades as a desktop that draws translucent windows runs them; this platform only
    // warns about each step, which goes to the capture.
    test::MessageCapture messages;
    window.窗口EX1->SetFadesWindow(true);
    window.show();
    window.窗口EX1->SetTransitionDuration(80);
    bool faded = false;
    window.窗口EX1->RunTransition(SkinPanel::Transition::FadeOut, [&] { faded = true; });
    // The callback must not run inside RunTransition itself; it comes later, from the event loop.
    // Code that starts a transition can therefore finish its own work before the callback runs.
    EXPECT_FALSE(faded);
    ASSERT_TRUE(test::WaitUntil([&] { return faded; }));
    EXPECT_EQ(window.windowOpacity(), 0.0);

    bool shown = false;
    window.窗口EX1->RunTransition(SkinPanel::Transition::FadeIn, [&] { shown = true; });
    ASSERT_TRUE(test::WaitUntil([&] { return shown; }));
    EXPECT_EQ(window.windowOpacity(), 1.0);
}

TEST_F(MainWindowTest, WithoutWindowOpacityTheFadesAreLeftOutSilently) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    test::MessageCapture messages;
    window.窗口EX1->SetTransitionDuration(80);
    EXPECT_FALSE(SkinPanel::PlatformHasWindowOpacity());
    EXPECT_FALSE(window.窗口EX1->FadesWindow());

    window.OnCreated();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowOpacity(), 1.0);
    bool faded = false;
    window.窗口EX1->RunTransition(SkinPanel::Transition::FadeOut, [&] { faded = true; });
    EXPECT_FALSE(faded) << "the end of a transition comes after its start, as with a fade";
    ASSERT_TRUE(test::WaitUntil([&] { return faded; }));
    EXPECT_EQ(window.windowOpacity(), 1.0);

    window.按钮_关闭->click();
    EXPECT_TRUE(WaitClosed());
    // Joining the matching messages and comparing with an empty text prints the unwanted warnings
    // themselves when the test fails.
    EXPECT_EQ(messages.Containing(QStringLiteral("opacity")).join('\n').toStdString(), "");
}

// The frameless window is dragged by its picture. Where the window system takes the move over
// (X11, Wayland) it follows the pointer by itself; off screen it cannot, and the window moves
// by the pointer's travel, keeping the grabbed point under it.
TEST_F(MainWindowTest, DraggingByThePictureMovesTheWindow) {
    window.show();
    window.move(100, 80);
    ASSERT_TRUE(test::WaitUntil([&] { return window.pos() == QPoint(100, 80); }));
    // The expected positions hold only where the window moves itself, so the test insists on the
    // offscreen platform.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    const auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button,
                          Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(local), QPointF(window.mapToGlobal(local)), button, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    };
    const QPoint grabbed(30, 20);
    // Taken before the press, because mapToGlobal gives other values once the window has moved.
    // With the window at (100, 80) this is (130, 100).
    const QPoint start = window.mapToGlobal(grabbed);
    send(QEvent::MouseButtonPress, grabbed, Qt::LeftButton, Qt::LeftButton);
    QMouseEvent move(QEvent::MouseMove, QPointF(grabbed + QPoint(50, 35)),
                     QPointF(start + QPoint(50, 35)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    // The pointer is now at (130 + 50, 100 + 35) = (180, 135). Taking off the grabbed point (30,
    // 20) leaves the window at (150, 115).
    EXPECT_EQ(window.pos(), QPoint(150, 115));
    // Without the button held the pointer moves alone.
    QMouseEvent hover(QEvent::MouseMove, QPointF(grabbed), QPointF(start + QPoint(90, 90)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &hover);
    // Had the window followed, this pointer at (220, 190) would have put it at (190, 170).
    EXPECT_EQ(window.pos(), QPoint(150, 115));
}

TEST_F(MainWindowTest, MinimiseAndCloseStayVisibleOnAnyBackground) {
    const struct {
        const char* name;
        QImage picture;
    } backgrounds[] = {
        {"the default picture", DefaultBackgroundPicture()},
        {"no picture (a failed fetch)", QImage()},
        {"a light grey picture", Filled(QColor(211, 211, 211))},
        {"a white picture", Filled(Qt::white)},
    };
    window.show();
    for (const auto& background : backgrounds) {
        window.窗口EX1->SetPicture(background.picture);
        for (QPushButton* button : {window.按钮_最小化, window.按钮_关闭}) {
            SCOPED_TRACE(std::string(background.name) + ", " + button->objectName().toStdString());
            // Grabbing from the window instead of the button brings in the picture painted behind
            // the button, which is the part that varies here.
            ButtonLook look = LookOf(window.grab(button->geometry()).toImage());
            // White glyphs, as on the default picture, at a contrast an eye finds at a glance.
            EXPECT_GT(Luminance(look.glyph), 0.85) << std::hex << look.glyph;
            // White straight on the grey picture would give 1.05 / 0.70 = 1.5, and on the white
            // one 1, so both need something darker behind the glyph. Even for a pure white glyph
            // its luminance may be at most 1.05 / 3 - 0.05 = 0.30.
            EXPECT_GE(look.Contrast(), 3.0) << std::hex << look.glyph << " on " << look.behind;
        }
    }
}

TEST_F(MainWindowTest, MinimiseButton) {
    window.show();
    window.按钮_最小化->click();
    EXPECT_TRUE(test::WaitUntil([&] { return window.isMinimized(); }));
}

TEST_F(MainWindowTest, LaunchStartsTheMainProgramInItsFolderAndCloses) {
    TempDir games;
    std::string record = games.File("record.txt");
    // The script writes to a temporary name and renames it, so once the record exists it is
    // complete. Written directly, it could be found and read while still empty.
    test::WriteScript(games.File("客户端/bin/start"),
                      "pwd > '" + record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n");
    state.remote.folderName = "bin";
    state.remote.mainProgramName = "start";
    window.第二步->安装目录->setText(QString::fromStdString(games.File("客户端") + "/"));
    // The install folder is given twice, as Qt text in the box and as GBK bytes in the state, both
    // ending in a slash. The program's path is then this folder, folderName and mainProgramName:
    // 客户端/bin/start.
    state.installDir = Utf8ToGbk(games.File("客户端") + "/");
    window.SetWizardPage(4);
    window.show();

    window.第四步->按钮EX6->click();
    EXPECT_TRUE(WaitClosed());
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(record); }));
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    // The first line is the program's working directory: its own bin folder, not the install
    // folder above it.
    EXPECT_EQ(line, games.File("客户端/bin"));
}

// A program that ends at once with an error does not pass for started: the window stays on
// the finished page with the cause, and the button may be pressed again.
TEST_F(MainWindowTest, AProgramThatEndsAtOnceKeepsTheWindowWithItsCause) {
    TempDir games;
    test::WriteScript(games.File("客户端/start"),
                      "echo 'cannot open data/level1.pak' >&2\nexit 2\n");
    state.remote.mainProgramName = "start";
    window.第二步->安装目录->setText(QString::fromStdString(games.File("客户端") + "/"));
    state.installDir = Utf8ToGbk(games.File("客户端") + "/");
    window.SetWizardPage(4);
    window.show();

    window.第四步->按钮EX6->click();
    // The button is disabled within the click itself, so a second press cannot start the program
    // again while the outcome is awaited.
    EXPECT_FALSE(window.第四步->按钮EX6->isEnabled());
    // Waits for the launch attempt to be over instead of for a closed window, since here the
    // window has to stay open.
    ASSERT_TRUE(test::WaitUntil([&] { return !window.Launching(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.ProgramStarted());
    EXPECT_EQ(window.WizardPage(), 4);
    EXPECT_TRUE(window.第四步->按钮EX6->isEnabled());
    EXPECT_FALSE(window.第四步->启动状态->isVisible());
    ASSERT_TRUE(window.窗口EX2->isVisible());
    // The panel must carry both the exit code and what the program wrote to its error output;
    // LaunchFailure() gives the same cause as one English line.
    const QString shown = window.窗口EX2->编辑框EX2->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("游戏启动失败：程序立即退出（退出代码 2）")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("cannot open data/level1.pak")))
        << shown.toStdString();
    EXPECT_EQ(window.LaunchFailure(),
              "the game ended at once with exit code 2: cannot open data/level1.pak");
    // The game's log is in the data folder beside the job's.
    EXPECT_NE(test::ReadFile(home.path() / "logs" / "game.log").find("cannot open data/level1.pak"),
              std::string::npos);
}

}  // namespace
}  // namespace corvane
