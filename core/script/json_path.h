#pragma once

// Reading the member-access paths of JsonDocument. Private to core/script.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::json_path {

// One step of a path as the property key it names, in UTF-8: a member name, or the decimal
// form of a bracketed number. As in the script language the paths are written in, an array
// reads a key that is an array index ("0", "12") as that item, and an object reads a number
// in brackets as the member of that name.
using Steps = std::vector<std::string>;

// Reads a full path: an identifier (the root name), then any of ".name", "[digits]",
// "['name']" and "[\"name\"]", with optional blanks between the parts. Quoted names take the
// script language's string escapes. Empty when the text is not such a path.
std::optional<Steps> Parse(std::string_view utf8);

// The item number a key names on an array: "0" or a decimal without leading zeros below
// 2^32 - 1; empty for any other key.
std::optional<std::size_t> ArrayIndex(std::string_view key);

}  // namespace corvane::json_path
