#pragma once

// The start of the program: the splash shows while the startup routine runs on a worker
// thread; the routine changes the windows only through StartupWindow, whose calls are carried
// out on the GUI thread. The splash's watchdog gives up when the routine takes too long.

#include <functional>

#include "core/shell/startup_window.h"
#include "core/shell/user_dialogs.h"
#include "ui/shell/main_window.h"

namespace corvane {

using StartupRoutine = std::function<void(StartupWindow&)>;

struct StartupOptions {
    int watchdogMs = 36000;
    // Ends the process on the fatal paths (the watchdog, the routine's EndProcess). The
    // program's own ends at once; a test's may return, and the splash then closes.
    std::function<void()> endProcess;
    // Opens the publisher's page on the fatal path; OpenWithDefaultHandler when not given.
    std::function<void(const Text& address)> openAddress;
};

enum class StartupOutcome {
    Finished,  // the routine closed the splash
    Watchdog,  // the watchdog fired first
    Ended,     // the routine took the fatal exit
};

// Shows the splash modally over `window` while `routine` runs, and returns once the splash is
// gone. On Finished the caller goes on with the main window's creation.
StartupOutcome RunStartupWithSplash(MainWindow& window, const StartupRoutine& routine,
                                    const StartupOptions& options);

// The whole creation of the main window: the startup with the splash, then the rest of the
// creation (shadow, fade in, music, shown) when the startup has finished.
StartupOutcome OpenMainWindow(MainWindow& window, const StartupRoutine& routine,
                              const StartupOptions& options);

}  // namespace corvane
