#pragma once

// Small pieces the imitated drives share. Private to the mock services.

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

}  // namespace corvane::mock
