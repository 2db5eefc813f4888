/*
 * Builds test bytes from a formula instead of storing them, and hashes bytes with OpenSSL's
 * one-shot digest call.
 */
#include "tests/support/payload.h"

#include <openssl/evp.h>

namespace corvane::test {

std::string PatternBytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The i / 4099 term shifts the 251-byte cycle by one every 4099 bytes: with seed 0, byte
        // 4099 is 81, not 80.
        bytes[i] = static_cast<char>((i * 131 + i / 4099 + static_cast<std::size_t>(seed)) % 251);
    }
    return bytes;
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

}  // namespace corvane::test
