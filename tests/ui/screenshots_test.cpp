// Saves pictures of the splash and of the four wizard pages, with their Chinese texts, so the
// layout and the glyphs can be looked at: build/tests/ui/screenshots/, or the folder named by
// CORVANE_SCREENSHOT_DIR.

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <cstdlib>

#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "ui/shell/main_window.h"
#include "ui/shell/splash_window.h"
#include "ui/shell/ui_font.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

QString ScreenshotDir() {
    const char* chosen = std::getenv("CORVANE_SCREENSHOT_DIR");
    QString dir = chosen != nullptr && chosen[0] != '\0'
                      ? QString::fromLocal8Bit(chosen)
                      : QStringLiteral(CORVANE_BINARY_DIR "/tests/ui/screenshots");
    QDir().mkpath(dir);
    return dir;
}

TEST(Screenshots, SplashAndTheFourPages) {
    test::TempDir home;
    const QString dir = ScreenshotDir();

    // The window's font draws Chinese: its own glyphs, not the empty boxes of a missing one.
    QFontMetrics metrics(UiFont(13));
    for (QChar c : QStringLiteral("正在加载中安装完成立即体验")) {
        EXPECT_TRUE(metrics.inFont(c)) << UiFontFamily().toStdString();
    }

    SplashWindow splash;
    splash.show();
    // The loading picture moves.
    EXPECT_TRUE(test::WaitUntil([&] { return splash.加载1->Frame() > 0; }));
    EXPECT_TRUE(splash.grab().save(dir + "/splash.png"));

    AppState state = test::StateWithDataHome(home);
    state.remote.noticeText = "欢迎使用本下载器。\n下载完成后会自动安装到所选目录。"_gbk;
    test::ScriptedDialogs dialogs;
    MusicPlayer music;
    MainWindow window(state, dialogs, music);
    window.窗口EX1->SetTransitionDuration(0);
    window.show();
    window.第二步->下载目录->setText(QStringLiteral("/home/user/下载/"));
    window.第三步->进度条EX1->setValue(42);
    window.第三步->标签EX6->setText(QStringLiteral("1.47GB/3.5GB 剩余：0:6:12 速度：5.62MB"));
    window.第三步->标签EX10->setText(QStringLiteral("42%"));

    for (int page = 1; page <= 4; ++page) {
        window.SetWizardPage(page);
        test::Pump(50ms);
        EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/page%1.png").arg(page)));
    }
    window.SetWizardPage(1);
    window.OnShowNotice();
    test::Pump(50ms);
    EXPECT_TRUE(window.grab().save(dir + "/notice.png"));
}

}  // namespace
}  // namespace corvane
