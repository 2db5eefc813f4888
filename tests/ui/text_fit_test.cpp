// Every text the program can put into a label, button or check box shows whole at the
// window's size, in the font in use: each is drawn off screen and its width (or, where the
// label wraps, its height) held against the room the control has.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <climits>
#include <string>
#include <vector>

#include "core/game/start_texts.h"
#include "core/installer/install_flow.h"
#include "core/text/encoding.h"
#include "tests/ui/ui_test_support.h"
#include "ui/shell/main_window.h"
#include "ui/shell/qt_text.h"

namespace corvane {
namespace {

// Measures UI texts against the real main window, a fresh one for each test. The first test walks
// a table of controls and texts, puts each text into its control and passes both to Overflow,
// which compares the size the font needs with the size the control has and returns an empty string
// for a fit or the two sizes for a misfit. The second test checks geometry instead: widened
// controls must end before their right-hand neighbours, and the title must stay centred as it
// widens. Both show the window before they read any size.
class TextFitTest : public test::WindowTest {
  protected:
    // Built from members of the base fixture, which are constructed before the window and
    // destroyed after it.
    MainWindow window{state, dialogs, music};
};

// Whether `text` shows whole in `control` as it stands now.
std::string Overflow(QWidget* control, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        const QRect room = label->contentsRect();
        const QFontMetrics metrics(label->font());
        // With wrapping, the width is fixed and the height left open (INT_MAX), so the result is
        // the full height the lines take. The width is still compared because a run with no break
        // point can stick out past the given width.
        if (label->wordWrap()) {
            const QRect needed =
                metrics.boundingRect(QRect(0, 0, room.width(), INT_MAX), Qt::TextWordWrap, text);
            return needed.height() <= room.height() && needed.width() <= room.width()
                       ? std::string()
                       : "needs " + std::to_string(needed.width()) + "x" +
                             std::to_string(needed.height()) + ", has " +
                             std::to_string(room.width()) + "x" + std::to_string(room.height());
        }
        // Without wrapping only the width is compared; the height of the line is not checked.
        const int needed = metrics.horizontalAdvance(text);
        return needed <= room.width()
                   ? std::string()
                   : "needs " + std::to_string(needed) + ", has " + std::to_string(room.width());
    }
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        // The size hint covers the indicator and its spacing as well as the text, so the text has
        // to be set before asking. The box keeps it afterwards.
        box->setText(text);
        const int needed = box->sizeHint().width();
        return needed <= box->width()
                   ? std::string()
                   : "needs " + std::to_string(needed) + ", has " + std::to_string(box->width());
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        // The button's own frame and padding around the text.
        const int needed = QFontMetrics(button->font()).horizontalAdvance(text) + 8;
        return needed <= button->width()
                   ? std::string()
                   : "needs " + std::to_string(needed) + ", has " + std::to_string(button->width());
    }
    // Not empty, so a control of another type in the table fails the test instead of passing
    // unmeasured.
    return "no control of a known kind";
}

TEST_F(TextFitTest, EveryTextFitsItsPlace) {
    window.resize(854, 480);
    window.show();
    struct Case {
        QWidget* control;
        std::vector<QString> texts;
    };
    const auto gbk = [](const Text& text) { return ToQt(text); };
    // The literals are copies, so a text changed or added in the program must be changed here by
    // hand; only those taken through `gbk` follow their source. Figures such as 1023.99GB and
    // 999:59:59 stand for long readings, so shorter ones of the same form fit too.
    const std::vector<Case> cases = {
        {window.第四步->标签EX8,
         {QStringLiteral("安装完成"), QStringLiteral("已是最新版本"), QStringLiteral("更新完成")}},
        {window.第四步->按钮EX6, {QStringLiteral("立即体验")}},
        {window.第四步->启动状态, {gbk(PreparingStatusText()), gbk(StartingStatusText())}},
        {window.第三步->标签EX10,
         {QStringLiteral("正在初始化下载引擎"), QStringLiteral("正在获取资源信息"),
          QStringLiteral("正在解析线路4"), QStringLiteral("正在重新获取下载地址"),
          QStringLiteral("正在切换备用线路4"), QStringLiteral("正在校验安装包"),
          QStringLiteral("正在整合安装包"), QStringLiteral("正在检查更新"),
          QStringLiteral("正在更新：需下载 1023.99MB / 完整安装包 1023.99GB"),
          gbk(InstallFlowText(InstallText::Installing)), gbk(InstallFlowText(InstallText::Failed)),
          gbk(InstallFlowText(InstallText::InsufficientSpace)),
          QStringLiteral("获取云端数据失败，请尝试重新运行"),
          QStringLiteral("解析超时，请重试或官网下载"), QStringLiteral("下载失败请重试或官网下载"),
          QStringLiteral("下载引擎加载失败请重试")}},
        {window.第三步->标签EX6,
         {QStringLiteral("1023.99GB/1023.99GB 剩余：999:59:59 速度：1023.99MB"),
          QStringLiteral("1023.99GB/1023.99GB 剩余：等待服务器… 速度：0Byte"),
          QStringLiteral("1023.99GB/1023.99GB 剩余：已暂停 速度：0Byte")}},
        {window.第三步->暂停按钮, {QStringLiteral("暂停"), QStringLiteral("继续")}},
        {window.第三步->是否自动安装, {QStringLiteral("下载完成后自动安装")}},
        {window.第二步->按钮EX2, {QStringLiteral("开始下载"), QStringLiteral("开始安装")}},
        {window.第二步->按钮EX3, {QStringLiteral("浏览")}},
        {window.第二步->按钮EX4, {QStringLiteral("返回")}},
        {window.第二步->标签EX3, {QStringLiteral("下载位置："), QStringLiteral("安装位置：")}},
        {window.第二步->选择框EX2, {QStringLiteral(" 创建桌面图标")}},
        {window.第二步->选择框EX3, {QStringLiteral(" 同意游戏用户协议")}},
        {window.第一步->选择框EX1, {QStringLiteral(" 同意游戏用户协议")}},
        {window.第一步->按钮EX10, {QStringLiteral("开始安装")}},
        {window.窗口EX2->按钮EX1, {QStringLiteral("已阅")}},
        {window.选择框EX4, {QStringLiteral("音乐")}},
    };
    for (const Case& c : cases) {
        for (const QString& text : c.texts) {
            // Tested first, so that the title goes through ShowTitle, which also places the label,
            // and not through a plain setText. Check boxes match none of these branches: Overflow
            // sets their text.
            if (c.control == window.第四步->标签EX8) {
                window.第四步->ShowTitle(text);
            } else if (auto* label = qobject_cast<QLabel*>(c.control)) {
                label->setText(text);
            } else if (auto* button = qobject_cast<QPushButton*>(c.control)) {
                button->setText(text);
            }
            // Comparing with the empty string makes a failure print the needed and available
            // sizes, and the loop goes on to the remaining texts.
            EXPECT_EQ(Overflow(c.control, text), "")
                << c.control->objectName().toStdString() << ": " << text.toStdString();
        }
    }
}

// What grows to fit stays clear of its neighbours and inside the window.
TEST_F(TextFitTest, WhatGrewOverlapsNothing) {
    window.show();
    // Left control first, then right. geometry() is relative to the parent, so the two of a pair
    // must share one.
    const std::pair<QWidget*, QWidget*> neighbours[] = {
        {window.第一步->选择框EX1, window.第一步->标签EX1},
        {window.第二步->选择框EX3, window.第二步->标签EX7},
        {window.选择框EX4, window.按钮_最小化},
    };
    for (const auto& [left, right] : neighbours) {
        // QRect::right() is the last pixel inside: a control at x 10, 20 wide, ends at 29, so a
        // neighbour starting at 30 passes and one at 29 fails.
        EXPECT_LT(left->geometry().right(), right->geometry().left())
            << left->objectName().toStdString();
    }
    // The longest of the three titles in the table above, six characters against four.
    window.第四步->ShowTitle(QStringLiteral("已是最新版本"));
    // The reference rectangle covers x 393 to 460, centre 426 in whole pixels; one pixel either
    // way is allowed for rounding between odd and even widths.
    const QRect title = window.第四步->标签EX8->geometry();
    // Still centred where the title always was, above the button.
    EXPECT_NEAR(title.center().x(), QRect(393, 28, 68, 32).center().x(), 1);
    EXPECT_EQ(title.top(), 28);
    // With the centre held, the title widens equally to both sides, so the left edge also speaks
    // for the right one in a window about 854 wide.
    EXPECT_GE(title.left(), 0);
}

}  // namespace
}  // namespace corvane
