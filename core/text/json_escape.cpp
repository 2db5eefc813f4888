#include "core/text/json_escape.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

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
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

Text JsonEscape(std::string_view text, bool keepEscapes) {
    static constexpr char kHex[] = "0123456789abcdef";
    Text out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80 && i + 1 < text.size()) {
            // A two-byte character: its second byte may be 0x5C, which is no backslash here.
            out += text[i];
            out += text[++i];
            continue;
        }
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                if (keepEscapes && IsEscapeAt(text, i)) {
                    out += text[i];
                    out += text[++i];
                } else {
                    out += "\\\\";
                }
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else {
                    out += text[i];
                }
                break;
        }
    }
    return out;
}

}  // namespace corvane
