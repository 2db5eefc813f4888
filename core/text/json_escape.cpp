#include "core/text/json_escape.h"

#include <algorithm>
#include <cstdint>

#include "core/text/hex.h"
#include "core/text/utf8.h"

namespace corvane {
namespace {

// Whether a JSON escape sequence starts with the backslash at `at`.
bool IsEscapeAt(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) {
        return false;
    }
    const char kind = text[at + 1];
    if (kind != 'u') {
        return std::string_view("\"\\/bfnrt").find(kind) != std::string_view::npos;
    }
    if (at + 6 > text.size()) {
        return false;
    }
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at) + 2,
                       text.begin() + static_cast<std::ptrdiff_t>(at) + 6,
                       [](char c) { return HexDigitValue(static_cast<unsigned char>(c)) >= 0; });
}

// The characters the script writer escapes as \uXXXX besides the ones with a short escape.
bool NeedsUnicodeEscape(std::uint32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x604) ||
           c == 0x70F || c == 0x17B4 || c == 0x17B5 || (c >= 0x200C && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF0 && c <= 0xFFFF);
}

// Appends the escape for `c` and returns true; false, with nothing appended, when `c` stands
// as it is. Quote, backslash and the controls with a short form always have their escape;
// `unicodeEscape` says whether any other character (at most U+FFFF) is written \uXXXX.
bool AppendEscape(std::string& out, std::uint32_t c, bool unicodeEscape) {
    switch (c) {
        case '"':
            out += "\\\"";
            return true;
        case '\\':
            out += "\\\\";
            return true;
        case '\b':
            out += "\\b";
            return true;
        case '\f':
            out += "\\f";
            return true;
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\t':
            out += "\\t";
            return true;
        default:
            break;
    }
    if (!unicodeEscape) {
        return false;
    }
    const char unit[2] = {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
    out += "\\u";
    out += HexEncode(std::string_view(unit, 2));
    return true;
}

}  // namespace

Text JsonEscape(std::string_view text, bool keepEscapes) {
    Text out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80 && i + 1 < text.size()) {
            // A two-byte character: its second byte may be 0x5C, which is no backslash here.
            out += text[i];
            out += text[++i];
        } else if (byte == '\\' && keepEscapes && IsEscapeAt(text, i)) {
            out += text[i];
            out += text[++i];
        } else if (!AppendEscape(out, byte, byte < 0x20)) {
            out += text[i];
        }
    }
    return out;
}

std::string JsonEscapeUtf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 8);
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 1;
        const std::uint32_t c = DecodeUtf8(utf8, i, length);
        if (!AppendEscape(out, c, NeedsUnicodeEscape(c))) {
            out.append(utf8.substr(i, length));
        }
        i += length;
    }
    return out;
}

bool JsonNestingWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace corvane
