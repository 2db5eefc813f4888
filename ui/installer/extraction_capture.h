#pragma once

// Restyling the archive library's progress window while the package is extracted: a fast
// timer of the main window waits for the window titled "Extracting", gives it a fixed size at
// its place and a title of our own, and stops.

#include <QString>
#include <QWidget>
#include <optional>

#include "ui/shell/window_timer.h"

namespace corvane {

// The window whose native handle is the decimal number `text` begins with, when one exists;
// otherwise the first of the application's top-level windows whose title contains `text`
// (letter case counts); otherwise null. Between the windows that do not match, the pending
// events are handled, so the application's timers keep running during a long search.
QWidget* FindWindowByTitle(const QString& text);

// Moves and sizes `window` in one step; each value left out keeps the window's current one.
// True when the window now has the place asked for; false for a null window.
bool PlaceWindow(QWidget* window, std::optional<int> x, std::optional<int> y,
                 std::optional<int> width, std::optional<int> height);

// One tick of the capture timer: nothing while no window's title contains "Extracting";
// once one does, the library's dialog titled exactly "Extracting", if it exists by then, is
// sized 320 × 150 at its place and retitled, and `timer` is stopped either way.
void OnCaptureTick(WindowTimer& timer);

}  // namespace corvane
