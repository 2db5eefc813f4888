#include "core/config/document_id.h"

#include <openssl/evp.h>

#include <memory>

#include "build_key.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

Text UpperCase(std::string_view text) {
    Text out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

}  // namespace

DocumentIdKey BuildDocumentIdKey() {
    return {Utf8ToGbk(CORVANE_ID_PASSPHRASE), static_cast<std::uint8_t>(CORVANE_ID_MASK)};
}

Bytes HexToBytes(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2 + 1);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        for (char c : text.substr(i, 2)) {
            if (int digit = HexDigitValue(c); digit >= 0) {
                value = value * 16 + static_cast<unsigned>(digit);
            }
        }
        out += static_cast<char>(value & 0xFF);
    }
    return out;
}

Text Md5Hex(std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    Text out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

Text DocumentIdCheckTag(const DocumentIdKey& key) {
    return UpperCase(TextMiddle(Md5Hex(key.passphrase), 3, 9));
}

Text DecodeDocumentAddress(std::string_view stored, const DocumentIdKey& key) {
    const auto length = static_cast<std::int64_t>(stored.size());
    Text tag = DocumentIdCheckTag(key);
    // A value shorter than the tag never matches, and neither does anything when the digest
    // could not be computed.
    if (length < 9 || tag.size() != 9 || TextRight(stored, 9) != tag) {
        return {};
    }
    Bytes bytes = HexToBytes(TextLeft(stored, length - 9));
    for (char& b : bytes) {
        b = static_cast<char>(static_cast<unsigned char>(b) ^ key.mask);
    }
    // Read as a text: it ends at its first zero byte.
    return Text(bytes.c_str());
}

Text EncodeDocumentAddress(std::string_view identifier, const DocumentIdKey& key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Text out;
    for (char c : identifier) {
        auto b = static_cast<unsigned char>(static_cast<unsigned char>(c) ^ key.mask);
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out + DocumentIdCheckTag(key);
}

}  // namespace corvane
