/*
 * Encodes with OpenSSL but decodes with its own loop, which accepts any input. Base64Decode works
 * in two passes: it first drops spaces and CR LF pairs, then turns each group of four characters
 * into 24 bits and up to three bytes.
 */
#include "core/text/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace corvane {
namespace {

// The sextet of a Base64 character; padding and anything outside the alphabet give 0.
unsigned SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a') + 26;
    }
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0') + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return 0;
}

}  // namespace

Text Base64Encode(const Bytes& bytes) {
    if (bytes.empty()) {
        return "";
    }
    // The extra byte is for the terminating NUL that EVP_EncodeBlock writes: 5 bytes give 8
    // characters, so 9 are reserved. The resize below drops it again.
    Text encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    encoded.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return encoded;
}

Bytes Base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
            continue;
        }
        // Only the pair is dropped; a lone CR or LF stays, takes a place in its group and counts
        // as zero bits.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        clean += text[i];
    }

    Bytes out;
    out.reserve(clean.size() / 4 * 3 + 3);
    for (std::size_t group = 0; group < clean.size(); group += 4) {
        // Missing characters of a short last group read as padding, so "TWE" and "TWE=" decode
        // alike, to "Ma".
        std::array<char, 4> chars{'=', '=', '=', '='};
        std::size_t present = std::min<std::size_t>(4, clean.size() - group);
        std::copy_n(clean.begin() + static_cast<std::ptrdiff_t>(group), present, chars.begin());
        unsigned value = 0;
        for (char c : chars) {
            value = (value << 6) | SextetOf(c);
        }
        std::size_t keep = 3;
        // In an earlier group "=" is just six zero bits, and all three bytes are kept.
        if (group + 4 >= clean.size()) {
            // Only the last group is shortened: by its trailing padding or missing characters.
            std::size_t padding = 0;
            for (std::size_t k = 4; k > 0 && chars[k - 1] == '='; --k) {
                ++padding;
            }
            // One character carries six bits, too few for a byte, so a last group with three or
            // four paddings gives nothing.
            keep = padding >= 3 ? 0 : 3 - padding;
        }
        const std::array<char, 3> bytes{static_cast<char>(value >> 16),
                                        static_cast<char>(value >> 8), static_cast<char>(value)};
        out.append(bytes.data(), keep);
    }
    return out;
}

}  // namespace corvane
