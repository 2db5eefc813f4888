#pragma once

// The document identifier as the program carries it: the identifier's GBK bytes, each xor'ed
// with a one-byte mask, in upper-case hexadecimal, followed by a nine-character check tag
// taken from the MD5 digest of a passphrase. Passphrase and mask are inputs of the build, the
// same for the encoder (a publisher's tool) and the decoder (the program).

#include <cstdint>
#include <string_view>

#include "core/text/text.h"

namespace corvane {

struct DocumentIdKey {
    Text passphrase;  // GBK
    std::uint8_t mask = 0;
};

// The key this build was made with.
DocumentIdKey BuildDocumentIdKey();

// The MD5 digest of `data` in lower-case hexadecimal; "" when the digest cannot be computed.
Text Md5Hex(std::string_view data);

// The check tag: characters 3 to 11 of the digest of the passphrase, in upper case.
Text DocumentIdCheckTag(const DocumentIdKey& key);

// The identifier carried in `stored`, or "" when its check tag does not match.
Text DecodeDocumentAddress(std::string_view stored, const DocumentIdKey& key);

// The carried form of `identifier` (GBK).
Text EncodeDocumentAddress(std::string_view identifier, const DocumentIdKey& key);

}  // namespace corvane
