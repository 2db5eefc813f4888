#pragma once

// Bytes written as hexadecimal digits and read back.

#include <string_view>

#include "core/text/text.h"

namespace corvane {

enum class HexCase { Upper, Lower };

// Two digits per byte, the high one first, letters in `letters`: "\x1F\xA0" gives "1fa0".
Text HexEncode(std::string_view bytes, HexCase letters = HexCase::Lower);

// The value of one hexadecimal digit in either letter case, or -1 for any other character.
int HexDigitValue(char32_t c);

// Two characters at a time, each pair one byte: hexadecimal digits count, any other character
// is skipped, and a single trailing character makes a byte by itself.
Bytes HexToBytes(std::string_view text);

}  // namespace corvane
