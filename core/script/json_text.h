#pragma once

// Texts crossing the JSON document's boundary. Scripts hand the document GBK and take GBK
// back, while the values inside are UTF-8; a backslash of a stored text is kept as a stand-in
// character, so that it survives the script language's own escapes, and turned back on the
// way out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/text.h"

namespace corvane::json_text {

// UTF-8 of U+2400, the stand-in for a backslash inside stored texts.
inline constexpr std::string_view kBackslashMarker = "\xE2\x90\x80";

// GBK to UTF-8 and back, each up to the text's first zero byte.
std::string ToUtf8(std::string_view gbk);
Text ToGbk(std::string_view utf8);

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// A stored text as the script gets it: stand-ins back to backslashes, in GBK.
Text Outgoing(std::string_view utf8);

// Hands a list over as one joined text split again, as the lists crossed the boundary of
// the script engine: a piece holding the separator arrives as several. Returns the count.
int HandOver(const std::vector<std::string>& utf8, std::string_view separatorUtf8,
             std::vector<Text>& out);

// A stored text read as a number: a decimal with surrounding white space, or nothing at all
// (zero); nullopt for anything else, "inf" and "nan" included.
std::optional<double> ReadDecimal(std::string_view text);

}  // namespace corvane::json_text
