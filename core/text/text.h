#pragma once

// The text model every part of the program shares.
//
// A Text holds bytes in code page 936 (GBK): lengths and positions are counted in bytes and
// positions are 1-based, as the peers that see these bytes (form fields, the settings file)
// count them. A byte of 0x80 or above and the byte after it form one two-byte character, and
// searches only start a match on a character boundary, so a one-byte marker never matches
// the trail byte of a Chinese character.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// GBK bytes. Conversions to UTF-8 or UTF-16 happen only at the edges (file system, windows,
// network); see encoding.h.
using Text = std::string;
// Raw bytes with their own length; zero bytes are allowed.
using Bytes = std::string;

// Position of the first occurrence of `needle` at or after `start` (1-based), or -1. A start
// below 1 means 1; a start beyond the end finds nothing; an empty needle is never found.
std::int64_t FindText(std::string_view text, std::string_view needle, std::int64_t start = 1,
                      bool caseInsensitive = false);

// Position of the last occurrence lying wholly within the first (start - 1) bytes, or -1.
// Without a start the whole text is searched; a start of 1 or less finds nothing.
std::int64_t FindTextBackwards(std::string_view text, std::string_view needle,
                               std::optional<std::int64_t> start = std::nullopt,
                               bool caseInsensitive = false);

// The first, last or middle `count` bytes; a count of 0 or less gives "", a count beyond the
// text gives what there is. `TextMiddle` starts at the 1-based `position`.
Text TextLeft(std::string_view text, std::int64_t count);
Text TextRight(std::string_view text, std::int64_t count);
Text TextMiddle(std::string_view text, std::int64_t position, std::int64_t count);

// Spaces are the ASCII space and the full-width space (A1 A1); tabs and line ends are not.
Text TrimText(std::string_view text);
Text TrimStart(std::string_view text);
Text TrimEnd(std::string_view text);
Text RemoveAllSpaces(std::string_view text);

// Every occurrence of `from` (matched on character boundaries) replaced by `to`.
Text ReplaceText(std::string_view text, std::string_view from, std::string_view to);

// Cuts at every separator: adjacent separators give an empty piece, an empty last piece is
// dropped, an empty text gives no pieces. An empty separator gives the text as one piece.
std::vector<Text> SplitText(std::string_view text, std::string_view separator);

}  // namespace corvane
