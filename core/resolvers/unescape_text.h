#pragma once

// Decoding of the escapes in the 钛盘 API's replies, computed directly: nothing that came
// from a server is ever run as script.

#include "core/text/text.h"

namespace corvane {

// Reads `text` as the contents of a single-quoted string literal of the classic desktop
// script language and passes the string through that language's unescape, then back to GBK:
// backslash escapes (\b \t \n \f \r, octal \0 to \377, \xHH, \uHHHH; \v and any other
// character stand for themselves) and then %XX and %uXXXX are decoded; "\u" is first read as
// "%u". CR LF pairs and apostrophes come through unchanged. A text the literal cannot hold (a
// line end that is not part of a CR LF pair, a backslash at the very end) gives
// Utf16BytesToText of its bytes instead, an unreadable text. The result ends at its first
// zero character.
Text UnescapeText(const Text& text);

// `bytes` read as UTF-16LE text (a leading byte-order mark skipped, an odd last byte
// dropped), in GBK; it ends at the first zero unit.
Text Utf16BytesToText(const Bytes& bytes);

}  // namespace corvane
