#pragma once

// The request scheme the 小飞机 and 蓝奏云优享版 APIs share: a random device identifier
// (RandomText), millisecond timestamps (LocalTimestampMs) and values encrypted with the
// service's AES key, and the Location of the redirect endpoint's answer.

#include <string>
#include <string_view>

#include "core/resolvers/resolver.h"
#include "core/script/json_document.h"
#include "core/text/aes.h"
#include "core/text/text.h"

namespace corvane {

// The value of the first line of `headers` (CR LF separated) that begins with `name`,
// exactly in that letter case: the text after the last name + ": " of that line. Empty when
// no line begins with the name.
Text ResponseHeaderValue(const Text& headers, std::string_view name);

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
