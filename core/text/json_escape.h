#pragma once

// The inside of a JSON string: the escapes written into request bodies by hand (GBK texts) and
// by the script language's JSON writer (UTF-8 texts).

#include <string>
#include <string_view>

#include "core/text/text.h"

namespace corvane {

// `text` (GBK) made fit to stand between the double quotes of a JSON string: quote and
// backslash escaped, control characters written \uXXXX; every other byte, the two bytes of a
// Chinese character included, stays as it is. With `keepEscapes` the text is one cut out of a
// JSON string, already escaped: its well-formed escape sequences stay as they are (and so keep
// their meaning), and only a backslash that starts none is escaped.
Text JsonEscape(std::string_view text, bool keepEscapes = false);

// `utf8` made fit to stand between the double quotes of a JSON string as script engines' JSON
// writers of the time made it: quote, backslash and the controls with a short form escaped,
// and \uXXXX for the other controls (U+0000 to U+001F, U+007F to U+009F) and the invisible
// formatting characters (soft hyphen, zero-width and direction marks, line and paragraph
// separators, byte order mark and the like). A byte that starts no well-formed sequence is
// taken as the character of its value.
std::string JsonEscapeUtf8(std::string_view utf8);

// Whether the arrays and objects of the JSON text `text` nest at most `maxDepth` deep, read
// without recursion (brackets inside strings do not count). A file the program keeps is checked
// so before it is parsed: its own files nest a few levels, and one nested a million levels deep
// is a damaged or hostile file, never a reason to exhaust the stack.
bool JsonNestingWithin(std::string_view text, std::size_t maxDepth);

}  // namespace corvane
