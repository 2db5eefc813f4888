#pragma once

// The request scheme the 小飞机 and 蓝奏云优享版 APIs share: a random device identifier,
// millisecond timestamps and values encrypted with the service's AES key, and the Location
// of the redirect endpoint's answer.

#include <chrono>
#include <string>
#include <string_view>

#include "core/resolvers/resolver.h"
#include "core/script/json_document.h"
#include "core/text/text.h"

namespace corvane {

// What an encryption gives when it cannot run (a key that is not 16 bytes long).
Text EncryptionFailedText();

enum class HexCase { Upper, Lower };

// The UTF-8 bytes of `plaintext` (GBK) encrypted with AES-128 in ECB mode with PKCS#7
// padding under `key` (16 bytes), written as hexadecimal in `hexCase`: the empty text gives
// one padding block, 32 digits. EncryptionFailedText() when the key is unusable.
Text AesEncryptText(std::string_view key, const Text& plaintext, HexCase hexCase);

// Character classes RandomText can draw from.
enum RandomClass : unsigned {
    kRandomDigits = 1,
    kRandomLower = 2,
    kRandomUpper = 4,
    // The 33 ASCII characters from the space to "~" that are neither letters nor digits.
    kRandomPunctuation = 8,
};

// `count` characters drawn uniformly from the selected classes (digits when none is
// selected); a count of 0 or less gives "".
Text RandomText(int count, unsigned classes = 0);

// The value of the first line of `headers` (CR LF separated) that begins with `name`,
// exactly in that letter case: the text after the last name + ": " of that line. Empty when
// no line begins with the name.
Text ResponseHeaderValue(const Text& headers, std::string_view name);

// The computer's local date-time as milliseconds counted from 1970-01-01 08:00:00, both read
// as plain calendar values: the Unix time when the computer's zone is UTC+8, off by the
// zone's difference otherwise. At least 13 digits (zeros appended).
Text LocalTimestampMs(std::chrono::system_clock::time_point now);
Text LocalTimestampMs();

// A service's encryption: its key (a setting) and the letter case of its hexadecimal.
struct ServiceCipher {
    std::string_view key;
    HexCase hexCase;

    Text Encrypt(const Text& plaintext) const { return AesEncryptText(key, plaintext, hexCase); }
};

// A GET of `url` with the request helper's default header lines and `headers` (may be
// null); the UTF-8 reply is read into `reply`.
void GetJsonReply(JsonDocument& reply, const Text& url, Text* headers,
                  const ResolverContext& context);

// Asks the API's redirect endpoint `redirectUrl` for the file, with the download identifier
// (fileIds|userId), the authorisation (fileIds|ts2) and the timestamp ts2 encrypted, without
// following the redirect. Returns the answer's Location; empty when it has none (a Location
// line in another letter case counts as none).
Text RequestFileRedirect(const Text& redirectUrl, const ServiceCipher& cipher, const Text& fileIds,
                         const Text& userId, const Text& uuid, const Text& ts2, const Text& shareId,
                         const ResolverContext& context);

}  // namespace corvane
