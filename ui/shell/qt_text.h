#pragma once

// Texts cross between core (GBK bytes) and the controls (QString) only here.

#include <QString>
#include <string_view>

#include "core/text/encoding.h"
#include "core/text/text.h"

namespace corvane {

inline QString ToQt(std::string_view text) {
    Bytes utf8 = GbkToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline Text FromQt(const QString& text) {
    return Utf8ToGbk(text.toStdString());
}

}  // namespace corvane
