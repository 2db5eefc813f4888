/*
 * Builds URL escapes and short display texts, keeping no state between calls. Sizes are divided
 * down to their unit and printed by one of two number printers, which share the step that strips
 * trailing zeros. Escaping and quoting go byte by byte and hand the bytes that cannot stand as
 * they are to HexEncode.
 */
#include "core/text/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/text/encoding.h"
#include "core/text/hex.h"

namespace corvane {
namespace {

// Comparisons with a small allowance, so that a value a rounding error below a unit boundary
// still moves up a unit.
bool AtLeast1024(double v) {
    return v - 1024.0 >= -0.0000001;
}

Text WithoutTrailingZeros(std::string digits) {
    // Without a decimal point the zeros are significant: "100" would shrink to "1".
    if (digits.find('.') == std::string::npos) {
        return digits;
    }
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
    }
    if (!digits.empty() && digits.back() == '.') {
        digits.pop_back();
    }
    // A small negative value such as -0.001 prints as "-0.00" and is stripped to "-0".
    return digits == "-0" ? "0" : digits;
}

Text TwoDecimals(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return WithoutTrailingZeros(buffer);
}

Text Shortest(double v) {
    char buffer[64];
    // With no precision given, this writes the fewest digits that read back as the same double. A
    // value like 1e-300 needs more than 64 characters and falls back to two decimals.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    if (ec != std::errc()) {
        return TwoDecimals(v);
    }
    return WithoutTrailingZeros(std::string(buffer, end));
}

}  // namespace

Text UrlEncode(std::string_view text, bool keepReserved, bool asUtf8) {
    Bytes converted;
    std::string_view input = text;
    if (asUtf8) {
        // `input` is a view into `converted`, which therefore has to live as long as the loop.
        converted = GbkToUtf8(text);
        input = converted;
    }
    Text out;
    out.reserve(input.size() * 3);
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.';
        bool reserved = c == '\'' || c == '(' || c == ')' || c == '*';
        if (c == 0) {
            continue;
        } else if (plain || (keepReserved && reserved)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HexEncode(std::string_view(&ch, 1), HexCase::Upper);
        }
    }
    return out;
}

Text FormatSize(double bytes) {
    static constexpr const char* kUnits[] = {"Byte", "KB", "MB", "GB", "TB", "PB"};
    // Infinity divided by 1024 stays infinite, so the loop below would never end.
    if (!std::isfinite(bytes)) {
        return "MaxSize";
    }
    if (!AtLeast1024(bytes)) {
        return Shortest(bytes) + "Byte";
    }
    int divisions = 0;
    double v = bytes;
    // 1536 is divided once to 1.5 and takes kUnits[1], "KB". A value of 1023.99999995 also passes
    // the test and prints as "1KB".
    while (AtLeast1024(v)) {
        v /= 1024.0;
        ++divisions;
    }
    // Index 5, "PB", is the last unit, so this check must come before the lookup.
    if (divisions > 5) {
        return "MaxSize";
    }
    return TwoDecimals(v) + kUnits[divisions];
}

Text FormatDuration(std::int64_t seconds) {
    std::int64_t h = seconds / 3600;
    std::int64_t m = (seconds / 60) % 60;
    // 3661 gives h = 1 and m = 1, leaving 3661 - 3600 - 60 = 1.
    std::int64_t r = seconds - 3600 * h - 60 * m;
    return std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(r);
}

std::string QuotedForLine(std::string_view gbk, std::size_t shown) {
    Text kept;
    // GBK's trailing bytes are never below 0x40: a byte below 0x20 is a character of its own.
    for (const char c : gbk.substr(0, shown)) {
        const auto byte = static_cast<unsigned char>(c);
        // Escaping comes before the conversion to UTF-8, which would stop at a raw zero byte; here
        // that byte becomes \x00.
        if (byte < 0x20 || byte == 0x7f) {
            kept += "\\x" + HexEncode(Text(1, c));
        } else {
            kept += c;
        }
    }
    // The cut counts bytes and can split a two-byte character; the lead byte left at the end then
    // shows as U+FFFD.
    return "\"" + GbkToUtf8(kept) + (gbk.size() > shown ? "…" : "") + "\"";
}

}  // namespace corvane
