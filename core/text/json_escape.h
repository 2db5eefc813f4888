#pragma once

// Values written by hand into JSON request bodies.

#include <string_view>

#include "core/text/text.h"

namespace corvane {

// `text` (GBK) made fit to stand between the double quotes of a JSON string: quote and
// backslash escaped, control characters written \uXXXX; every other byte, the two bytes of a
// Chinese character included, stays as it is. With `keepEscapes` the text is one cut out of a
// JSON string, already escaped: its well-formed escape sequences stay as they are (and so keep
// their meaning), and only a backslash that starts none is escaped.
Text JsonEscape(std::string_view text, bool keepEscapes = false);

}  // namespace corvane
