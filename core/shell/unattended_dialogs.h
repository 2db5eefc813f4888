#pragma once

// The dialogs of the unattended mode: nobody is there to answer, so messages go to standard
// error and every question gets the cautious answer, No (the one question there is offers to
// delete the downloaded package, which is then kept).

#include <functional>
#include <string>

#include "core/shell/user_dialogs.h"

namespace corvane {

class UnattendedDialogs : public UserDialogs {
  public:
    // Each message and question goes to `print` as one line of UTF-8 text without its
    // newline; standard error when not given.
    explicit UnattendedDialogs(std::function<void(const std::string& line)> print = {});

    void Inform(const Text& text, const Text& caption) override;
    bool AskYesNo(const Text& text, const Text& caption) override;
    Text ChooseFolder(const Text& title) override;

  private:
    std::function<void(const std::string&)> print_;
};

}  // namespace corvane
