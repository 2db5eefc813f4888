#pragma once

#include <QPointer>
#include <QWidget>

#include "core/shell/user_dialogs.h"

namespace corvane {

// The program's dialogs: message boxes and the folder dialog of the desktop, over `parent`
// once it is set.
class QtUserDialogs : public UserDialogs {
  public:
    void SetParent(QWidget* parent) { parent_ = parent; }

    void Inform(const Text& text, const Text& caption) override;
    bool AskYesNo(const Text& text, const Text& caption) override;
    Text ChooseFolder(const Text& title) override;

  private:
    QPointer<QWidget> parent_;
};

}  // namespace corvane
