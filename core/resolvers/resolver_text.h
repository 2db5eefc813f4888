#pragma once

// Text helpers the share-link resolvers share: random identifiers, several replacements in one
// call, Base64 decoding.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/text.h"

namespace corvane {

// `count` decimal digits, each drawn uniformly from 0 to 9; a leading 0 is kept. A count of 0
// or less gives "".
Text RandomDigits(int count);

using ReplacePair = std::pair<std::string_view, std::string_view>;

// Applies the pairs one after the other to the whole text: each replaces the occurrences of
// its first text that start at or after `start` (1-based) by its second, at most `count` of
// them (below 0: all), matching letters in any case unless `caseSensitive`. Matches start on
// character boundaries. A pair whose first text is empty changes nothing.
Text ReplacePairs(std::string_view text, const std::vector<ReplacePair>& pairs,
                  std::int64_t start = 1, std::int64_t count = -1, bool caseSensitive = false);

// Standard Base64 (RFC 4648 alphabet, "=" padding). Spaces and CR LF pairs are dropped first;
// a last group of two or three characters without padding gives one or two bytes. Characters
// outside the alphabet count as zero bits, so any input gives some bytes and never an error.
Bytes Base64Decode(std::string_view text);

}  // namespace corvane
