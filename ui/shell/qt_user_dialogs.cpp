/*
 * Shows core's dialogs as modal Qt ones, converting texts between GBK and QString on the way in
 * and out.
 */
#include "ui/shell/qt_user_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include "ui/shell/qt_text.h"

namespace corvane {

void QtUserDialogs::Inform(const Text& text, const Text& caption) {
    QMessageBox::information(parent_, ToQt(caption), ToQt(text));
}

// Closing the box without an answer counts as No.
bool QtUserDialogs::AskYesNo(const Text& text, const Text& caption) {
    return QMessageBox::question(parent_, ToQt(caption), ToQt(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Returns an empty text when the user cancels.
Text QtUserDialogs::ChooseFolder(const Text& title) {
    return FromQt(QFileDialog::getExistingDirectory(parent_, ToQt(title)));
}

}  // namespace corvane
