#pragma once

// Conversions between GBK (code page 936), UTF-8 (65001) and UTF-16LE.
//
// Input is read up to its first zero byte (or zero UTF-16 unit). A byte sequence that is not
// valid in its code page becomes U+FFFD, and a character the target cannot hold becomes "?"
// (U+FFFD in UTF-8), as the desktop conversions do by default. Nothing here fails: empty or
// unconvertible input gives empty output.

#include <string_view>

#include "core/text/text.h"

namespace corvane {

inline constexpr unsigned kCodePageGbk = 936;
inline constexpr unsigned kCodePageUtf8 = 65001;

// UTF-16LE bytes ending with one zero unit; empty when the input is empty.
Bytes MultiByteToUtf16(std::string_view bytes, unsigned codePage);
// Bytes in the code page, without a terminating zero.
Bytes Utf16ToMultiByte(std::string_view utf16, unsigned codePage);

Text Utf16ToGbk(std::string_view utf16);
Text Utf8ToGbk(std::string_view utf8);
Bytes GbkToUtf16(std::string_view text);
Bytes GbkToUtf8(std::string_view text);

// The GBK bytes of a UTF-8 literal of the source, so the program's Chinese texts stand
// readable in the code: "正在加载中"_gbk.
Text operator""_gbk(const char* utf8, std::size_t length);

}  // namespace corvane
