#pragma once

// Several replacements in one call, as the share-link resolvers make them.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/text.h"

namespace corvane {

using ReplacePair = std::pair<std::string_view, std::string_view>;

// Applies the pairs one after the other to the whole text: each replaces the occurrences of
// its first text that start at or after `start` (1-based) by its second, at most `count` of
// them (below 0: all), matching letters in any case unless `caseSensitive`. Matches start on
// character boundaries. A pair whose first text is empty changes nothing.
Text ReplacePairs(std::string_view text, const std::vector<ReplacePair>& pairs,
                  std::int64_t start = 1, std::int64_t count = -1, bool caseSensitive = false);

}  // namespace corvane
