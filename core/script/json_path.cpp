/*
 * Splits a path such as da.a[0]['b c'] into its keys, here "da", "a", "0" and "b c", without
 * looking at any document. Reader goes through the text once from left to right; each helper
 * consumes what it accepts and returns false on a syntax error, which makes Path give nothing at
 * all. Bracketed numbers come out as texts like names do, and ArrayIndex decides later whether a
 * key can serve as an array index.
 */
#include "core/script/json_path.h"

#include <cstdint>

#include "core/text/hex.h"
#include "core/text/utf8.h"

namespace corvane::json_path {
namespace {

bool IsIdentifierStart(unsigned char c) {
    // Bytes of non-ASCII characters count as letters: the script language accepts letters of
    // any script in identifiers.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Good for one Path call: the position is not reset, and after a failure it stays where reading
// stopped.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<Steps> Path() {
        Steps steps;
        SkipBlanks();
        std::string name;
        if (!Identifier(name)) {
            return std::nullopt;
        }
        steps.push_back(std::move(name));
        // Blanks are skipped before the end is tested, so trailing blanks are accepted. Anything
        // left over that starts neither with '.' nor '[' refuses the whole path.
        for (SkipBlanks(); pos_ < text_.size(); SkipBlanks()) {
            std::string key;
            char c = text_[pos_++];
            if (c == '.') {
                SkipBlanks();
                if (!Identifier(key)) {
                    return std::nullopt;
                }
            } else if (c == '[') {
                SkipBlanks();
                if (!BracketKey(key)) {
                    return std::nullopt;
                }
                SkipBlanks();
                if (!Take(']')) {
                    return std::nullopt;
                }
            } else {
                return std::nullopt;
            }
            steps.push_back(std::move(key));
        }
        return steps;
    }

  private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    // The caller must have ruled out the end of the text. The result is unsigned so that bytes
    // from 0x80 up compare correctly where char is signed.
    unsigned char Peek() const { return static_cast<unsigned char>(text_[pos_]); }

    bool Take(char c) {
        if (!AtEnd() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void SkipBlanks() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) {
            ++pos_;
        }
    }

    bool Identifier(std::string& out) {
        if (AtEnd() || !IsIdentifierStart(Peek())) {
            return false;
        }
        std::size_t start = pos_;
        while (!AtEnd() && (IsIdentifierStart(Peek()) || IsDigit(Peek()))) {
            ++pos_;
        }
        out.assign(text_.substr(start, pos_ - start));
        return true;
    }

    // Only digits or a quoted text are taken, so a[b], a[-1] and a[] are refused.
    bool BracketKey(std::string& out) {
        if (AtEnd()) {
            return false;
        }
        if (IsDigit(Peek())) {
            return Number(out);
        }
        if (Peek() == '\'' || Peek() == '"') {
            return Quoted(out);
        }
        return false;
    }

    // A decimal written in brackets names the key of its value: leading zeros go.
    bool Number(std::string& out) {
        // Zeros are dropped while `out` is still empty: "007" gives "7", and "000" leaves nothing,
        // which becomes "0" below.
        while (!AtEnd() && IsDigit(Peek())) {
            if (!(out.empty() && Peek() == '0')) {
                out += static_cast<char>(Peek());
            }
            ++pos_;
        }
        if (out.empty()) {
            out = "0";
        }
        // Past 21 digits the script language writes the key with an exponent; such paths
        // have no use here and are refused.
        return out.size() <= 21;
    }

    // BracketKey has already seen the opening quote, so taking it needs no end check. The other
    // kind of quote is ordinary text inside, '' gives an empty key, and a missing closing quote
    // refuses the path.
    bool Quoted(std::string& out) {
        const char quote = text_[pos_++];
        while (!AtEnd()) {
            char c = text_[pos_++];
            if (c == quote) {
                return true;
            }
            if (c == '\r' || c == '\n') {
                return false;
            }
            if (c != '\\') {
                out += c;
            } else if (!Escape(out)) {
                return false;
            }
        }
        return false;
    }

    // Called with the backslash already consumed.
    bool Escape(std::string& out) {
        if (AtEnd()) {
            return false;
        }
        char c = text_[pos_++];
        switch (c) {
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'v':
                out += '\v';
                return true;
            case '0':
                if (!AtEnd() && IsDigit(Peek())) {
                    return false;  // octal escapes are not taken
                }
                out += '\0';
                return true;
            case 'x': {
                // The two digits name a code point, not a byte: \xE9 is U+00E9 and becomes the two
                // bytes C3 A9.
                std::uint32_t code = 0;
                if (!Hex(2, code)) {
                    return false;
                }
                AppendUtf8(out, code);
                return true;
            }
            case 'u':
                return UnicodeEscape(out);
            case '\r':
            case '\n':
                return false;
            default:
                out += c;  // \\ \' \" and any other character stand for themselves
                return true;
        }
    }

    // Digits read before a failure stay consumed, so a caller that wants to go on must restore the
    // position itself.
    bool Hex(int count, std::uint32_t& code) {
        code = 0;
        for (int i = 0; i < count; ++i) {
            if (AtEnd() || HexDigitValue(text_[pos_]) < 0) {
                return false;
            }
            code = code * 16 + static_cast<std::uint32_t>(HexDigitValue(text_[pos_++]));
        }
        return true;
    }

    bool UnicodeEscape(std::string& out) {
        std::uint32_t code = 0;
        if (!Hex(4, code)) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            std::size_t mark = pos_;
            pos_ += 2;
            std::uint32_t low = 0;
            if (Hex(4, low) && low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                return true;
            }
            pos_ = mark;
        }
        if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        AppendUtf8(out, code);
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<Steps> Parse(std::string_view utf8) {
    return Reader(utf8).Path();
}

std::optional<std::size_t> ArrayIndex(std::string_view key) {
    // "01" stays a plain name, as only the shortest form of a number is an index. Ten digits at
    // most keep the sum below far within 64 bits.
    if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : key) {
        if (!IsDigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The highest index is 4294967294, because the script language limits the length of an array
    // to 4294967295.
    if (value >= 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value);
}

}  // namespace corvane::json_path
