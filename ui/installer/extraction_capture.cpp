#include "ui/installer/extraction_capture.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <limits>
#include <vector>

#include "core/installer/install_flow.h"
#include "ui/shell/qt_text.h"

namespace corvane {

namespace {

// The number the text's leading digits spell; 0 when there are none or it does not fit.
quint64 LeadingNumber(const QString& text) {
    quint64 number = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') {
            break;
        }
        const quint64 digit = static_cast<quint64>(c.unicode() - u'0');
        if (number > (std::numeric_limits<quint64>::max() - digit) / 10) {
            return 0;
        }
        number = number * 10 + digit;
    }
    return number;
}

// The library's progress window: a top-level dialog titled exactly "Extracting".
QDialog* ArchiverDialog() {
    const QString title = QString::fromLatin1(kArchiverWindowTitle);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->windowTitle() == title) {
            return dialog;
        }
    }
    return nullptr;
}

}  // namespace

QWidget* FindWindowByTitle(const QString& text) {
    if (const quint64 handle = LeadingNumber(text); handle != 0) {
        if (QWidget* window = QWidget::find(static_cast<WId>(handle))) {
            return window;
        }
    }
    // Handling events below may close windows; a closed one is skipped.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        windows.emplace_back(widget);
    }
    for (const QPointer<QWidget>& window : windows) {
        if (window.isNull()) {
            continue;
        }
        if (window->windowTitle().contains(text, Qt::CaseSensitive)) {
            return window.data();
        }
        QCoreApplication::processEvents();
    }
    return nullptr;
}

bool PlaceWindow(QWidget* window, std::optional<int> x, std::optional<int> y,
                 std::optional<int> width, std::optional<int> height) {
    if (window == nullptr) {
        return false;
    }
    const QRect current = window->geometry();
    const QRect wanted(x.value_or(current.x()), y.value_or(current.y()),
                       width.value_or(current.width()), height.value_or(current.height()));
    window->setGeometry(wanted);
    window->update();
    return window->geometry() == wanted;
}

void OnCaptureTick(WindowTimer& timer) {
    if (FindWindowByTitle(QString::fromLatin1(kArchiverWindowTitle)) == nullptr) {
        return;
    }
    // The window that matched may be another one whose title merely contains the word; the
    // library's own dialog is looked up by its exact title, and the timer stops either way.
    if (QDialog* dialog = ArchiverDialog()) {
        PlaceWindow(dialog, std::nullopt, std::nullopt, kCapturedWindowWidth,
                    kCapturedWindowHeight);
        dialog->setWindowTitle(ToQt(CapturedWindowTitle()));
    }
    timer.SetPeriod(0);
}

}  // namespace corvane
