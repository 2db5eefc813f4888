#pragma once

// The library's own progress window, titled "Extracting".

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;

namespace corvane::archiver {

class ProgressDialog : public QDialog {
  public:
    // `onCancel` runs when the user presses 取消 or closes the window.
    ProgressDialog(QWidget* owner, std::function<void()> onCancel);

    void ShowArchive(const QString& archive);
    void ShowFile(const QString& file);
    void ShowPercent(int percent);

  protected:
    void reject() override;

  private:
    QLabel* archive_;
    QLabel* file_;
    QProgressBar* bar_;
    std::function<void()> onCancel_;
};

}  // namespace corvane::archiver
