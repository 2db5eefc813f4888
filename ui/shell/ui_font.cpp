/*
 * Chooses the font family for Chinese text from what the machine has installed and builds fonts of
 * a given pixel size from it; the search runs anew on every call.
 */
#include "ui/shell/ui_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace corvane {

QString UiFontFamily() {
    const QStringList families = QFontDatabase::families();
    // The same face can be listed under its Chinese or its English name, so both are tried.
    for (const QString& wanted : {QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                                  QStringLiteral("WenQuanYi Micro Hei")}) {
        if (families.contains(wanted)) {
            return wanted;
        }
    }
    for (const QString& family : families) {
        if (QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese)) {
            return family;
        }
    }
    return QFont().family();
}

QFont UiFont(int pixelSize, bool bold) {
    QFont font(UiFontFamily());
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

}  // namespace corvane
