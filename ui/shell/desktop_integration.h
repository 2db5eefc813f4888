#pragma once

// What makes the program at home on a Linux desktop beyond its window: Qt's own texts in the
// program's language and an icon even where the program was not installed.

#include <QIcon>
#include <QStringList>

class QTranslator;

namespace corvane {

// Loads Qt's own Chinese texts (the buttons of message boxes and of the folder dialog: 是, 否,
// 取消…) from Qt's translations folder into `translator`. False when they are not installed,
// which leaves those texts in English.
bool LoadQtTranslations(QTranslator& translator);

// Registers every font file (.ttf, .ttc, .otf) of `folder` with the program: a portable bundle
// carries a Chinese font for a system without one. Returns the families added; unreadable
// files are passed over.
QStringList LoadFontsFrom(const QString& folder);

// The program's icon: the desktop theme's icon named `applicationId` when the theme has it (an
// installed copy), else the icon built into the program.
QIcon ProgramIcon(const QString& applicationId);

}  // namespace corvane
