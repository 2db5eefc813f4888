#pragma once

// 窗口EX2: the panel over the wizard that shows the notice, plain messages and failure
// details, closed by one of its two "已阅" buttons.

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace corvane {

class InformationPanel : public QFrame {
    Q_OBJECT

  public:
    explicit InformationPanel(QWidget* parent);

    // A plain message: the label shown with `text`, the detail box hidden.
    void ShowMessage(const QString& text);

    // The failure details' edit box with a line above it naming the folder of the job log
    // (hidden when `logFolder` is empty).
    void ShowFailure(const QString& detail, const QString& logFolder);

    QLabel* 信息框_内容;
    QLabel* 日志目录;  // the job log's folder, over the failure details
    QPlainTextEdit* 编辑框EX2;
    QPushButton* 按钮EX1;
    QPushButton* 安装错误按钮;
};

}  // namespace corvane
