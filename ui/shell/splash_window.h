#pragma once

// The small window shown while the startup runs: a loading picture, "正在加载中", and the
// watchdog timer 判断预加载窗口 that gives up when the startup takes too long.

#include <QDialog>
#include <QGroupBox>
#include <QLabel>

#include "ui/shell/loading_indicator.h"
#include "ui/shell/window_timer.h"

namespace corvane {

class SplashWindow : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kWatchdogMs = 36000;

    // The watchdog starts with the window, with the given period.
    explicit SplashWindow(int watchdogMs = kWatchdogMs, QWidget* parent = nullptr);

    QGroupBox* 分组框1;
    LoadingIndicator* 加载1;
    QLabel* 加载中1;
    WindowTimer* 判断预加载窗口;
};

}  // namespace corvane
