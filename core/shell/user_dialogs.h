#pragma once

// The questions and messages that wait for a person. Core asks through this interface; the
// windows answer with real dialogs, the tests and the unattended mode with fixed answers.

#include "core/text/text.h"

namespace corvane {

class UserDialogs {
  public:
    virtual ~UserDialogs() = default;

    // A message with an OK button; returns when it is dismissed.
    virtual void Inform(const Text& text, const Text& caption) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(const Text& text, const Text& caption) = 0;
    // A folder chosen by the user, or "" when the choice was cancelled.
    virtual Text ChooseFolder(const Text& title) = 0;
};

}  // namespace corvane
