#pragma once

// URL escaping, the size and duration texts the windows show, and outside texts quoted in a
// line of a message.

#include <cstdint>
#include <string_view>

#include "core/text/text.h"

namespace corvane {

// Escapes every byte but A-Z, a-z, 0-9, "-" and "." as %XX (upper-case hexadecimal); a space
// becomes "+"; zero bytes are dropped. With `keepReserved` the characters ' ( ) * stay as they
// are. With `asUtf8` the GBK text is converted to UTF-8 first.
Text UrlEncode(std::string_view text, bool keepReserved = false, bool asUtf8 = false);

// A byte count in the largest unit (Byte, KB, MB, GB, TB, PB; 1024 apart) that keeps it at or
// above 1, with at most two decimals and no trailing zeros: 1536 gives "1.5KB". Past PB it
// gives "MaxSize".
Text FormatSize(double bytes);

// Hours, minutes and seconds without leading zeros: 65 gives "0:1:5".
Text FormatDuration(std::int64_t seconds);

// The GBK text `gbk` in double quotes, as UTF-8, for a message of one line: only its first
// `shown` bytes, then "…" when there are more, and each control character written as \xHH.
std::string QuotedForLine(std::string_view gbk, std::size_t shown = 80);

}  // namespace corvane
