/*
 * Builds the controls of the four wizard pages at fixed pixel positions and sets the state each
 * page opens in. The constructors connect no signals; the controls are public pointers, through
 * which other code attaches behaviour, reads input and updates what is shown. Qt's parent tree
 * owns every control, so the pointers are valid only as long as their page and must not be deleted
 * separately. Each control's object name repeats its member name, so a rename has to change both.
 */
#include "ui/shell/wizard_pages.h"

#include <algorithm>

#include "ui/shell/controls.h"
#include "ui/shell/ui_font.h"

namespace corvane {
namespace {

// The box gets no title. Children given to it are placed relative to its corner, not the page's,
// and move and hide with it.
QGroupBox* MakeGroup(const QString& name, const QRect& place, QWidget* parent) {
    auto* group = new QGroupBox(parent);
    group->setObjectName(name);
    group->setGeometry(place);
    return group;
}

}  // namespace

WelcomePage::WelcomePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("第一步"));
    按钮EX10 = MakeButton(QStringLiteral("按钮EX10"), QStringLiteral("开始安装"),
                          QRect(356, 16, 142, 37), this);
    标签EX2 = MakeClickLabel(QStringLiteral("标签EX2"), QStringLiteral("自定义安装 >"),
                             QRect(758, 134, 80, 26), this);
    选择框EX1 = MakeCheckBox(QStringLiteral("选择框EX1"), QStringLiteral(" 同意游戏用户协议"),
                             QRect(24, 134, 120, 26), this);
    选择框EX1->setChecked(true);
    // Right after the check box, which may have grown to show its text.
    标签EX1 =
        MakeClickLabel(QStringLiteral("标签EX1"), QStringLiteral("用户协议公告"),
                       QRect(std::max(144, 选择框EX1->geometry().right() + 1), 134, 80, 26), this);
}

DirectoryPage::DirectoryPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("第二步"));
    分组框EX1 = MakeGroup(QStringLiteral("分组框EX1"), QRect(24, 31, 694, 34), this);
    // Relative to the group box at (24, 31), so on the page this label begins at (40, 32), level
    // with the edit fields.
    标签EX3 = MakeLabel(QStringLiteral("标签EX3"), QStringLiteral("下载位置："),
                        QRect(16, 1, 70, 32), 分组框EX1);
    下载目录 = MakeLineEdit(QStringLiteral("下载目录"), QRect(111, 32, 606, 32), this);
    // Both edit fields occupy the same rectangle, so only one may be visible at a time. The hidden
    // one still holds its text and can be set or read.
    安装目录 = MakeLineEdit(QStringLiteral("安装目录"), QRect(111, 32, 606, 32), this);
    安装目录->hide();
    按钮EX3 =
        MakeButton(QStringLiteral("按钮EX3"), QStringLiteral("浏览"), QRect(742, 31, 90, 34), this);
    按钮EX2 = MakeButton(QStringLiteral("按钮EX2"), QStringLiteral("开始下载"),
                         QRect(691, 120, 140, 32), this);
    按钮EX4 = MakeButton(QStringLiteral("按钮EX4"), QStringLiteral("返回"),
                         QRect(534, 120, 140, 32), this);
    选择框EX2 = MakeCheckBox(QStringLiteral("选择框EX2"), QStringLiteral(" 创建桌面图标"),
                             QRect(24, 96, 96, 26), this);
    选择框EX3 = MakeCheckBox(QStringLiteral("选择框EX3"), QStringLiteral(" 同意游戏用户协议"),
                             QRect(24, 134, 120, 26), this);
    选择框EX3->setChecked(true);
    // QRect::right() is x + width - 1. At the requested width of 120 that is 24 + 120 - 1 = 143,
    // so the label starts at 144; a box grown to 150 pushes it to 174.
    标签EX7 =
        MakeClickLabel(QStringLiteral("标签EX7"), QStringLiteral("用户协议公告"),
                       QRect(std::max(144, 选择框EX3->geometry().right() + 1), 134, 80, 26), this);
}

// Everything but the pause button is centred on x = 427, for example 143 + 568 / 2 and 72 + 710 /
// 2. A changed width needs a matching x.
DownloadPage::DownloadPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("第三步"));
    标签EX10 = MakeLabel(QStringLiteral("标签EX10"), QStringLiteral("正在初始化下载引擎"),
                         QRect(143, 16, 568, 72), this);
    标签EX10->setAlignment(Qt::AlignCenter);
    标签EX10->setFont(UiFont(20));
    分组框EX2 = MakeGroup(QStringLiteral("分组框EX2"), QRect(72, 88, 710, 16), this);
    进度条EX1 = new QProgressBar(分组框EX2);
    进度条EX1->setObjectName(QStringLiteral("进度条EX1"));
    进度条EX1->setGeometry(0, 0, 710, 16);
    进度条EX1->setRange(0, 100);
    进度条EX1->setValue(0);
    进度条EX1->setTextVisible(false);
    // Created after the group box, so it is stacked above it and its text is drawn over the
    // progress bar, whose own text is off.
    标签EX6 = MakeLabel(QStringLiteral("标签EX6"), QString(), QRect(159, 84, 536, 24), this);
    标签EX6->setAlignment(Qt::AlignCenter);
    是否自动安装 =
        MakeCheckBox(QStringLiteral("是否自动安装"), QStringLiteral("下载完成后自动安装"),
                     QRect(355, 112, 144, 26), this);
    是否自动安装->setChecked(true);
    信息框_内容1 = MakeLabel(QStringLiteral("信息框_内容1"),
                             QStringLiteral("提示：长时间没反应,关闭重新打开,点下载会继续下载"),
                             QRect(247, 136, 360, 24), this);
    信息框_内容1->setAlignment(Qt::AlignCenter);
    暂停按钮 = MakeButton(QStringLiteral("暂停按钮"), QStringLiteral("暂停"),
                          QRect(790, 83, 52, 26), this);
    暂停按钮->hide();
    // In the strip left under the tip, in a smaller hand so that it fits the page.
    标签P2P = MakeLabel(QStringLiteral("标签P2P"), QString(), QRect(72, 156, 710, 15), this);
    标签P2P->setAlignment(Qt::AlignCenter);
    标签P2P->setFont(UiFont(9));
    标签P2P->hide();
}

FinishedPage::FinishedPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("第四步"));
    标签EX8 = MakeLabel(QStringLiteral("标签EX8"), QStringLiteral("安装完成"),
                        QRect(393, 28, 68, 32), this);
    标签EX8->setFont(UiFont(16, true));
    按钮EX6 = MakeButton(QStringLiteral("按钮EX6"), QStringLiteral("立即体验"),
                         QRect(357, 88, 140, 32), this);
    // The page's width under the button: the longest status fits on one line.
    启动状态 = MakeLabel(QStringLiteral("启动状态"), QString(), QRect(72, 130, 710, 24), this);
    启动状态->setAlignment(Qt::AlignCenter);
    启动状态->hide();
}

void FinishedPage::ShowTitle(const QString& title) {
    标签EX8->setText(title);
    // Must follow setText, since the width is fitted to the text the label now holds.
    FitWidthToText(标签EX8);
}

void FinishedPage::ShowStatus(const QString& status) {
    启动状态->setText(status);
    启动状态->setVisible(!status.isEmpty());
}

}  // namespace corvane
