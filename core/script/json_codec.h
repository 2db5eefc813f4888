#pragma once

// Reading and writing the values of JsonDocument, in UTF-8. Private to core/script.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane::json_codec {

using Value = nlohmann::ordered_json;

// Values nested deeper than this are refused when read, which keeps every walk over a value
// well inside the stack.
inline constexpr std::size_t kMaxDepth = 512;

// Reads one JSON value (RFC 8259) with every number as a double. A member name that occurs
// twice keeps the place of its first occurrence and takes the later value. False, with `out`
// left null, for text that is not JSON or nests deeper than kMaxDepth.
bool Read(std::string_view utf8, Value& out);

// Compact JSON without whitespace. Texts are escaped by JsonEscapeUtf8; numbers take the
// NumberToText form, and NaN and the infinities are written null.
std::string Write(const Value& value);

// The value as the script language turns it into a string: a text as it is, a number in the
// NumberToText form, "true" or "false", "[object Object]" for an object, an array as its
// items' forms joined with commas (null items empty, nested arrays flattened), null empty.
std::string TextForm(const Value& value);

}  // namespace corvane::json_codec
