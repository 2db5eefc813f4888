// Several replacements in one call, as the resolvers rewrite share addresses.
//
// Input: a control byte (start, count, letter case), the text, then pairs of texts, all
// separated by zero bytes.

#include <vector>

#include "core/resolvers/resolver_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    if (size == 0) {
        return 0;
    }
    const unsigned char control = data[0];
    const auto parts = fuzz::Parts(fuzz::AsText(data + 1, size - 1), std::string_view("\0", 1));
    std::vector<ReplacePair> pairs;
    for (std::size_t k = 1; k + 1 < parts.size() && pairs.size() < 8; k += 2) {
        pairs.emplace_back(parts[k], parts[k + 1]);
    }
    const std::int64_t start = static_cast<std::int64_t>(control & 0x0F) - 4;
    const std::int64_t count = static_cast<std::int64_t>((control >> 4) & 0x07) - 1;
    const bool caseSensitive = (control & 0x80) != 0;

    const Text result = ReplacePairs(parts[0], pairs, start, count, caseSensitive);
    if (count == 0 || pairs.empty()) {
        FUZZ_CHECK(result == parts[0]);
    }
    return 0;
}
