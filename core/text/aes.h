#pragma once

// AES encryption of texts, written as hexadecimal.

#include <string_view>

#include "core/text/hex.h"
#include "core/text/text.h"

namespace corvane {

// What an encryption gives when it cannot run (a key that is not 16 bytes long).
Text EncryptionFailedText();

// The UTF-8 bytes of `plaintext` (GBK) encrypted with AES-128 in ECB mode with PKCS#7
// padding under `key` (16 bytes), written as hexadecimal in `hexCase`: the empty text gives
// one padding block, 32 digits. EncryptionFailedText() when the key is unusable.
Text AesEncryptText(std::string_view key, const Text& plaintext, HexCase hexCase);

}  // namespace corvane
