/*
 * Encrypts a GBK text through OpenSSL's EVP interface and returns hexadecimal digits.
 * AesEncryptText checks the key, converts the text to UTF-8 and runs the init, update and final
 * steps on a context of its own. A failure in any of them comes back as the fixed text of
 * EncryptionFailedText, so a caller has to compare the result with it to notice.
 */
#include "core/text/aes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "core/text/encoding.h"

namespace corvane {
namespace {

constexpr std::size_t kAesKeyBytes = 16;
constexpr std::size_t kAesBlockBytes = 16;

// The cipher, looked up in the provider once for the process.
const EVP_CIPHER* Aes128Ecb() {
    static const std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr), EVP_CIPHER_free);
    return cipher != nullptr ? cipher.get() : EVP_aes_128_ecb();
}

}  // namespace

Text EncryptionFailedText() {
    return "JS代码运行失败"_gbk;
}

Text AesEncryptText(std::string_view key, const Text& plaintext, HexCase hexCase) {
    // OpenSSL is given only a pointer to the key and reads 16 bytes from it, so a shorter key must
    // not get past here.
    if (key.size() != kAesKeyBytes) {
        return EncryptionFailedText();
    }
    // Timestamps and identifiers are ASCII, the same in both encodings.
    const bool ascii = std::all_of(plaintext.begin(), plaintext.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const Bytes input = ascii ? plaintext : GbkToUtf8(plaintext);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes, so one extra block is enough: 20 bytes of input need 32, and 36
    // are reserved.
    Bytes output(input.size() + kAesBlockBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int last = 0;
    if (context == nullptr ||
        EVP_EncryptInit_ex(context.get(), Aes128Ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(input.data()),
                          static_cast<int>(input.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &last) != 1) {
        return EncryptionFailedText();
    }
    output.resize(static_cast<std::size_t>(written + last));
    return HexEncode(output, hexCase);
}

}  // namespace corvane
