/*
 * Writes each byte as two digits from a table and reads digits back in pairs, using HexDigitValue
 * to tell digits from characters to skip.
 */
#include "core/text/hex.h"

namespace corvane {

Text HexEncode(std::string_view bytes, HexCase letters) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    Text hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // A plain char may be signed, and a byte of 0x80 or above would then give a negative table
        // index.
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

int HexDigitValue(char32_t c) {
    if (c >= U'0' && c <= U'9') {
        return static_cast<int>(c - U'0');
    }
    if (c >= U'A' && c <= U'F') {
        return static_cast<int>(c - U'A') + 10;
    }
    if (c >= U'a' && c <= U'f') {
        return static_cast<int>(c - U'a') + 10;
    }
    return -1;
}

Bytes HexToBytes(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2 + 1);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        for (char c : text.substr(i, 2)) {
            // A skipped character still fills its place in the pair: "1g2" gives 01 02, and "zz"
            // gives a zero byte.
            if (int digit = HexDigitValue(static_cast<unsigned char>(c)); digit >= 0) {
                value = value * 16 + static_cast<unsigned>(digit);
            }
        }
        out += static_cast<char>(value & 0xFF);
    }
    return out;
}

}  // namespace corvane
