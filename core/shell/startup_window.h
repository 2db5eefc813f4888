#pragma once

// What the startup sequence changes in the windows. The startup runs on a worker thread; an
// implementation carries every call out on the GUI thread and returns once it is done.

#include "core/text/text.h"

namespace corvane {

class StartupWindow {
  public:
    virtual ~StartupWindow() = default;

    // The main window's caption.
    virtual void SetTitle(const Text& title) = 0;
    // The background picture: the built-in one, or the bytes of a fetched image (empty bytes,
    // from a failed fetch, leave the background empty).
    virtual void UseDefaultPicture() = 0;
    virtual void SetPicture(const Bytes& image) = 0;
    // No music is configured.
    virtual void HideMusicCheckBox() = 0;
    virtual void SetNoticeText(const Text& text) = 0;
    virtual void ShowNoticePanel() = 0;
    // The last step: the splash goes and the main window goes on with its creation.
    virtual void CloseSplash() = 0;

    // The fatal path: a message with an OK button (returns once dismissed), the web page in
    // the desktop's browser, and the end of the process. The startup returns at once after
    // EndProcess, so a test's implementation may simply record the call.
    virtual void ShowFatalMessage(const Text& text, const Text& caption) = 0;
    virtual void OpenAddress(const Text& address) = 0;
    virtual void EndProcess() = 0;
};

}  // namespace corvane
