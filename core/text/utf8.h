#pragma once

// One code point at a time in UTF-8, for the readers and writers that walk JSON texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Appends the UTF-8 bytes of `code` (at most U+10FFFF): one to four bytes.
void AppendUtf8(std::string& out, std::uint32_t code);

// The code point starting at text[i] (i < text.size()) and its length in bytes; a byte that
// does not start a well-formed sequence stands for itself, with a length of 1.
std::uint32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t& length);

}  // namespace corvane
