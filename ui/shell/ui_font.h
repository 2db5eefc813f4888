#pragma once

#include <QFont>
#include <QString>

namespace corvane {

// "微软雅黑" where the machine has it, else a Chinese font that is there (the packaged
// WenQuanYi Micro Hei), else the default family.
QString UiFontFamily();

// The family above at a pixel size.
QFont UiFont(int pixelSize, bool bold = false);

}  // namespace corvane
