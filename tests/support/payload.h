#pragma once

// Package bytes for the download tests, and the digest they are checked by.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::test {

// `size` bytes of a pattern that repeats only after megabytes, so a range fetched from the
// wrong place or a byte written twice shows in the digest. Another `seed` gives other bytes.
std::string PatternBytes(std::size_t size, int seed = 0);

// The SHA-256 of `bytes`, in lower-case hexadecimal.
std::string Sha256Hex(std::string_view bytes);

}  // namespace corvane::test
