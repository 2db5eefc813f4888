#include "ui/shell/desktop_integration.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace corvane {

bool LoadQtTranslations(QTranslator& translator) {
    // Every text of the program is Chinese, whatever the desktop's language: Qt's own buttons
    // follow them, not the locale.
    return translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                           QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QIcon ProgramIcon(const QString& applicationId) {
    return QIcon::fromTheme(applicationId, QIcon(QStringLiteral(":/corvane/corvane.svg")));
}

}  // namespace corvane
