#pragma once

// Small pieces the imitated drives share, and the tests that imitate a drive's odd replies.

#include <cstdint>
#include <string>

namespace corvane::mock {

// A number made from `text` that stays the same from run to run, so a share's identifiers
// (file id, hashes, dates) are fixed by its key.
std::uint64_t StableNumber(const std::string& text);

// `StableNumber` written as 16 lower-case hexadecimal digits.
std::string StableHex(const std::string& text);

// `text` with every byte but letters, digits and "-._~" written %XX, for a path segment.
std::string EscapeSegment(const std::string& text);

// Standard Base64 (RFC 4648, "=" padding) of `bytes`, broken by CR LF after every
// `lineLength` characters as MIME encoders write it (0: one line).
std::string Base64Lines(const std::string& bytes, std::size_t lineLength);

}  // namespace corvane::mock
