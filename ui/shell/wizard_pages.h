#pragma once

// The four pages of the wizard strip 选择夹EX1, one class each, with their controls at the
// places of the window definition.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "ui/shell/click_label.h"

namespace corvane {

// 第一步: welcome.
class WelcomePage : public QWidget {
    Q_OBJECT

  public:
    explicit WelcomePage(QWidget* parent = nullptr);

    QPushButton* 按钮EX10;
    ClickLabel* 标签EX2;
    QCheckBox* 选择框EX1;
    ClickLabel* 标签EX1;
};

// 第二步: the download or install directory.
class DirectoryPage : public QWidget {
    Q_OBJECT

  public:
    explicit DirectoryPage(QWidget* parent = nullptr);

    QGroupBox* 分组框EX1;
    QLabel* 标签EX3;
    QLineEdit* 下载目录;
    QLineEdit* 安装目录;
    QPushButton* 按钮EX3;
    QPushButton* 按钮EX2;
    QPushButton* 按钮EX4;
    QCheckBox* 选择框EX2;
    QCheckBox* 选择框EX3;
    ClickLabel* 标签EX7;
};

// 第三步: download progress.
class DownloadPage : public QWidget {
    Q_OBJECT

  public:
    explicit DownloadPage(QWidget* parent = nullptr);

    QLabel* 标签EX10;
    QGroupBox* 分组框EX2;
    QProgressBar* 进度条EX1;
    QLabel* 标签EX6;
    QCheckBox* 是否自动安装;
    QLabel* 信息框_内容1;
    // "暂停" / "继续" beside the progress bar; shown only while the engine has the task.
    QPushButton* 暂停按钮;
    // Under the tip, for a download through the swarm only: the torrent's name and its peers.
    QLabel* 标签P2P;
};

// 第四步: installation finished.
class FinishedPage : public QWidget {
    Q_OBJECT

  public:
    explicit FinishedPage(QWidget* parent = nullptr);

    // The page's title ("安装完成", "已是最新版本"), the label widened when it needs it.
    void ShowTitle(const QString& title);
    // The game's start under way, under the button; an empty status hides it.
    void ShowStatus(const QString& status);

    QLabel* 标签EX8;
    QPushButton* 按钮EX6;
    QLabel* 启动状态;
};

}  // namespace corvane
