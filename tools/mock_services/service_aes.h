#pragma once

// The service encryption of the imitated 小飞机 and 蓝奏云优享版 APIs, undone: they read the
// values a client encrypted with the service key.

#include <optional>
#include <string>

namespace corvane::mock {

enum class HexLetters { Upper, Lower };

// The plaintext of `hex`: hexadecimal digits in `letters` (the other case is refused) of a
// ciphertext made with AES-128-ECB and PKCS#7 padding under `key` (16 bytes). nullopt when
// the text is not such hexadecimal or does not decrypt.
std::optional<std::string> DecryptServiceHex(const std::string& key, const std::string& hex,
                                             HexLetters letters);

}  // namespace corvane::mock
