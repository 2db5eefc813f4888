#include "ui/shell/desktop_integration.h"

#include <QDir>
#include <QFontDatabase>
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

QStringList LoadFontsFrom(const QString& folder) {
    QStringList families;
    const QStringList files = QDir(folder).entryList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.ttc"), QStringLiteral("*.otf")},
        QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(QDir(folder).filePath(file));
        if (id >= 0) {
            families += QFontDatabase::applicationFontFamilies(id);
        }
    }
    return families;
}

QIcon ProgramIcon(const QString& applicationId) {
    // The theme falls back from "corvane-brightmoor" to "corvane" when it lacks the first: a
    // copy takes the theme's icon only when it is its own.
    const QIcon themed = QIcon::fromTheme(applicationId);
    if (!themed.isNull() && themed.name() == applicationId) {
        return themed;
    }
    return QIcon(QStringLiteral(":/corvane/corvane.svg"));
}

}  // namespace corvane
