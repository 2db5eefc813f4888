#pragma once

// Taking values out of pages and replies by cutting between literal markers.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text/text.h"

namespace corvane {

// The text between the first `left` at or after `start` and the first `right` after it; ""
// when either is missing. In both markers "#引号" stands for a double quote, so a marker
// holding quotes can be written without escapes.
Text TextBetween(std::string_view text, std::string_view left, std::string_view right,
                 std::int64_t start = 1, bool caseInsensitive = false);

// Everything before the chosen occurrence of `marker`, or "" when there is none.
// start 0: the first occurrence; N > 0: the first at or after N; -1: the last in the text;
// -N (N >= 2): the last lying within the first (length - N) bytes.
Text TextLeftOf(std::string_view text, std::string_view marker, std::int64_t start = 0,
                bool caseInsensitive = false);

// Everything after the chosen occurrence of `marker`, or "" when there is none.
// start 0: the last occurrence; N > 0: the last lying within the first (length - N) bytes;
// -1: the first occurrence; -N (N >= 2): the first at or after N.
Text TextRightOf(std::string_view text, std::string_view marker, std::int64_t start = 0,
                 bool caseInsensitive = false);

// The lines of a program's output or report, each without its line end ("\n" or "\r\n") and
// trailing spaces; the empty ones are kept. Views into `text`.
std::vector<std::string_view> TextLines(std::string_view text);

}  // namespace corvane
