/*
 * Builds a fixed panel that two methods switch between a plain message and failure details. The
 * message label and the read-only text box share the same strip, so each method hides one as it
 * shows the other, then raises the panel above its siblings.
 */
#include "ui/shell/information_panel.h"

#include "ui/shell/controls.h"
#include "ui/shell/ui_font.h"

namespace corvane {

InformationPanel::InformationPanel(QWidget* parent) : QFrame(parent) {
    // The style sheet below selects by this name; changing only one of them loses the background
    // and border.
    setObjectName(QStringLiteral("窗口EX2"));
    setGeometry(220, 226, 414, 136);
    setStyleSheet(
        QStringLiteral("#窗口EX2 { background: rgba(255, 255, 255, 245); border: 1px solid #9fb3d1;"
                       " border-radius: 6px; }"));

    信息框_内容 = MakeLabel(QStringLiteral("信息框_内容"), QStringLiteral("公告内容"),
                            QRect(15, 16, 384, 72), this);
    信息框_内容->setWordWrap(true);
    信息框_内容->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    编辑框EX2 = new QPlainTextEdit(this);
    编辑框EX2->setObjectName(QStringLiteral("编辑框EX2"));
    // From -1 to 415 in a panel 414 wide, so the box's left and right edges are clipped away.
    编辑框EX2->setGeometry(-1, 16, 416, 72);
    编辑框EX2->setFont(UiFont(13));
    编辑框EX2->setReadOnly(true);
    编辑框EX2->hide();

    日志目录 = MakeLabel(QStringLiteral("日志目录"), QString(), QRect(8, 1, 398, 15), this);
    日志目录->setFont(UiFont(9));
    日志目录->setStyleSheet(QStringLiteral("color: #6b7a90;"));
    日志目录->hide();

    按钮EX1 = MakeButton(QStringLiteral("按钮EX1"), QStringLiteral("已阅"), QRect(136, 93, 142, 37),
                         this);
    // Has the same rectangle as the button above, so it starts hidden.
    安装错误按钮 = MakeButton(QStringLiteral("安装错误按钮"), QStringLiteral("已阅"),
                              QRect(136, 93, 142, 37), this);
    安装错误按钮->hide();

    hide();
}

void InformationPanel::ShowMessage(const QString& text) {
    信息框_内容->setText(text);
    信息框_内容->show();
    编辑框EX2->hide();
    日志目录->hide();
    show();
    raise();
}

void InformationPanel::ShowFailure(const QString& detail, const QString& logFolder) {
    信息框_内容->hide();
    编辑框EX2->setPlainText(detail);
    编辑框EX2->show();
    日志目录->setText(QStringLiteral("日志：") + logFolder);
    日志目录->setToolTip(logFolder);
    // Set on every call, so a folder shown for an earlier failure does not linger.
    日志目录->setVisible(!logFolder.isEmpty());
    按钮EX1->show();
    show();
    raise();
}

}  // namespace corvane
