/*
 * Builds a fixed, frameless splash whose controls are owned through their Qt parents. The
 * watchdog's period is set at construction, but what happens when it fires is up to the handler
 * that RunStartupWithSplash installs before it runs the dialog.
 */
#include "ui/shell/splash_window.h"

#include "ui/shell/ui_font.h"

namespace corvane {

SplashWindow::SplashWindow(int watchdogMs, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("预加载窗口"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(160, 34);

    分组框1 = new QGroupBox(this);
    分组框1->setObjectName(QStringLiteral("分组框1"));
    分组框1->setGeometry(0, 0, 160, 34);
    分组框1->setStyleSheet(QStringLiteral(
        "QGroupBox { background: #ffffff; border: 1px solid #b8c6dc; border-radius: 4px; }"));

    加载1 = new LoadingIndicator(分组框1);
    加载1->setObjectName(QStringLiteral("加载1"));
    // Thirty pixels high at y 2 leaves an even 2 above and below in the 34 pixel box.
    加载1->setGeometry(12, 2, 30, 30);

    加载中1 = new QLabel(QStringLiteral("正在加载中"), 分组框1);
    加载中1->setObjectName(QStringLiteral("加载中1"));
    加载中1->setGeometry(50, 2, 100, 30);
    加载中1->setFont(UiFont(14));
    加载中1->setStyleSheet(QStringLiteral("color: #304060; background: transparent;"));

    判断预加载窗口 = new WindowTimer(QStringLiteral("判断预加载窗口"), this);
    判断预加载窗口->SetPeriod(watchdogMs);
}

}  // namespace corvane
