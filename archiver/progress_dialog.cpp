#include "archiver/progress_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane::archiver {

ProgressDialog::ProgressDialog(QWidget* owner, std::function<void()> onCancel)
    : QDialog(owner), onCancel_(std::move(onCancel)) {
    setWindowTitle(QStringLiteral("Extracting"));
    // Only the cancel button and the close box can end it; the owner's window waits.
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    archive_ = new QLabel(this);
    file_ = new QLabel(this);
    // Long names must not widen the window beyond what its owner sets.
    archive_->setMinimumWidth(1);
    file_->setMinimumWidth(1);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    // The window speaks the program's language; only its title stays, which the program
    // looks for.
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(cancel, &QPushButton::clicked, this, &ProgressDialog::reject);
    layout->addWidget(archive_);
    layout->addWidget(file_);
    layout->addWidget(bar_);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    resize(420, 160);
}

void ProgressDialog::ShowArchive(const QString& archive) {
    archive_->setText(archive);
}

void ProgressDialog::ShowFile(const QString& file) {
    file_->setText(file);
}

void ProgressDialog::ShowPercent(int percent) {
    bar_->setValue(percent);
}

void ProgressDialog::reject() {
    // The window stays until the extraction has stopped; the library closes it then.
    if (onCancel_) {
        onCancel_();
    }
}

}  // namespace corvane::archiver
