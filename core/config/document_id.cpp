/*
 * Converts a document identifier to its stored form and back. Encoding masks the bytes, writes
 * them as hexadecimal and appends a tag; decoding compares the tag first, then strips it and
 * undoes the mask. The tag is computed from the passphrase alone, so it is the same for every
 * identifier encoded under one key.
 */
#include "core/config/document_id.h"

#include <openssl/evp.h>

#include <memory>

#include "build_key.h"
#include "core/text/encoding.h"
#include "core/text/hex.h"

namespace corvane {
namespace {

// Changes ASCII letters only, whatever the locale, which is enough for hexadecimal digits.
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

Text Md5Hex(std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The chain stops at its first failure, so a null context never reaches the digest calls.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return {};
    }
    return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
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
    // Of 13 stored characters the last 9 are the tag and the first 4 give two bytes.
    Bytes bytes = HexToBytes(TextLeft(stored, length - 9));
    // Xor undoes itself, so this is the encoder's loop again: with mask 0x05, 0x41 is stored as
    // "44" and comes back as 0x41.
    for (char& b : bytes) {
        b = static_cast<char>(static_cast<unsigned char>(b) ^ key.mask);
    }
    // Read as a text: it ends at its first zero byte.
    return Text(bytes.c_str());
}

Text EncodeDocumentAddress(std::string_view identifier, const DocumentIdKey& key) {
    Bytes masked(identifier);
    for (char& b : masked) {
        b = static_cast<char>(static_cast<unsigned char>(b) ^ key.mask);
    }
    return HexEncode(masked, HexCase::Upper) + DocumentIdCheckTag(key);
}

}  // namespace corvane
