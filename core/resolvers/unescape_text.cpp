#include "core/resolvers/unescape_text.h"

#include <optional>
#include <string>

#include "core/text/encoding.h"
#include "core/text/hex.h"

namespace corvane {
namespace {

// Stands in for each CR LF pair while the text is a single-line literal.
constexpr std::string_view kLineEndMark = "{$}";

// The value of the `digits` hexadecimal digits at `at`, or nullopt when they are not all
// there.
std::optional<char16_t> HexAt(const std::u16string& text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const int digit = HexDigitValue(text[at + k]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<char16_t>(value);
}

bool IsLineEnd(char16_t c) {
    return c == u'\n' || c == u'\r';
}

bool IsOctal(char16_t c) {
    return c >= u'0' && c <= u'7';
}

// The string a single-quoted literal with these contents stands for; nullopt when the
// contents cannot form one literal.
std::optional<std::u16string> ReadLiteral(const std::u16string& contents) {
    std::u16string out;
    out.reserve(contents.size());
    for (std::size_t at = 0; at < contents.size(); ++at) {
        const char16_t c = contents[at];
        if (IsLineEnd(c)) {
            return std::nullopt;
        }
        if (c != u'\\') {
            out += c;
            continue;
        }
        // A backslash at the end escapes the closing quote, and the literal never ends.
        if (++at >= contents.size() || IsLineEnd(contents[at])) {
            return std::nullopt;
        }
        const char16_t e = contents[at];
        switch (e) {
            case u'b':
                out += u'\b';
                break;
            case u't':
                out += u'\t';
                break;
            case u'n':
                out += u'\n';
                break;
            case u'f':
                out += u'\f';
                break;
            case u'r':
                out += u'\r';
                break;
            case u'x':
            case u'u': {
                const std::size_t digits = e == u'x' ? 2 : 4;
                if (const auto value = HexAt(contents, at + 1, digits)) {
                    out += *value;
                    at += digits;
                } else {
                    out += e;
                }
                break;
            }
            default:
                if (IsOctal(e)) {
                    // Up to three digits while the value stays within one byte.
                    unsigned value = e - u'0';
                    const std::size_t most = e <= u'3' ? 2 : 1;
                    for (std::size_t k = 0;
                         k < most && at + 1 < contents.size() && IsOctal(contents[at + 1]); ++k) {
                        value = value * 8 + (contents[++at] - u'0');
                    }
                    out += static_cast<char16_t>(value);
                } else {
                    // \v among them: the classic engine has no vertical-tab escape.
                    out += e;
                }
                break;
        }
    }
    return out;
}

// %XX and %uXXXX decoded; every other character, a lone "%" included, stays.
std::u16string Unescape(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == u'%') {
            if (at + 1 < text.size() && text[at + 1] == u'u') {
                if (const auto value = HexAt(text, at + 2, 4)) {
                    out += *value;
                    at += 5;
                    continue;
                }
            } else if (const auto value = HexAt(text, at + 1, 2)) {
                out += *value;
                at += 2;
                continue;
            }
        }
        out += text[at];
    }
    return out;
}

std::u16string ToUnits(const Bytes& utf16) {
    std::u16string units(utf16.size() / 2, u'\0');
    for (std::size_t k = 0; k < units.size(); ++k) {
        units[k] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * k]) |
                                         (static_cast<unsigned char>(utf16[2 * k + 1]) << 8));
    }
    while (!units.empty() && units.back() == u'\0') {
        units.pop_back();
    }
    return units;
}

Bytes FromUnits(const std::u16string& units) {
    Bytes utf16;
    utf16.reserve(units.size() * 2);
    for (char16_t unit : units) {
        utf16 += static_cast<char>(unit & 0xFF);
        utf16 += static_cast<char>(unit >> 8);
    }
    return utf16;
}

// The literal read and unescaped, in GBK; empty when the literal cannot be read.
Text DecodeLiteral(const Text& contents) {
    const std::optional<std::u16string> literal = ReadLiteral(ToUnits(GbkToUtf16(contents)));
    if (!literal) {
        return "";
    }
    return Utf16ToGbk(FromUnits(Unescape(*literal)));
}

}  // namespace

Text UnescapeText(const Text& text) {
    const Text quote = "’"_gbk;
    Text contents = ReplaceText(text, "\r\n", kLineEndMark);
    if (!contents.empty() && contents.front() == '\r') {
        std::erase(contents, '\r');
    }
    contents = ReplaceText(contents, "\\u", "%u");
    contents = ReplaceText(contents, "'", quote);

    Text result = DecodeLiteral(contents);
    if (result.empty()) {
        result = Utf16BytesToText(contents);
    }
    result = ReplaceText(result, quote, "'");
    return ReplaceText(result, kLineEndMark, "\r\n");
}

Text Utf16BytesToText(const Bytes& bytes) {
    std::string_view units = bytes;
    if (units.starts_with("\xFF\xFE")) {
        units.remove_prefix(2);
    }
    return Utf16ToGbk(units);
}

}  // namespace corvane
