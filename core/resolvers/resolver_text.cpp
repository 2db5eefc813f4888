#include "core/resolvers/resolver_text.h"

#include <algorithm>

namespace corvane {
namespace {

Text ReplaceOnePair(const Text& text, std::string_view from, std::string_view to,
                    std::int64_t start, std::int64_t count, bool caseSensitive) {
    const auto size = static_cast<std::int64_t>(text.size());
    std::int64_t cursor = std::clamp<std::int64_t>(start, 1, size + 1);
    Text out = text.substr(0, static_cast<std::size_t>(cursor - 1));
    for (std::int64_t replaced = 0; count < 0 || replaced < count; ++replaced) {
        std::int64_t at = FindText(text, from, cursor, !caseSensitive);
        if (at < 0) {
            break;
        }
        out.append(text, static_cast<std::size_t>(cursor - 1),
                   static_cast<std::size_t>(at - cursor));
        out.append(to);
        cursor = at + static_cast<std::int64_t>(from.size());
    }
    out.append(text, static_cast<std::size_t>(cursor - 1));
    return out;
}

}  // namespace

Text ReplacePairs(std::string_view text, const std::vector<ReplacePair>& pairs, std::int64_t start,
                  std::int64_t count, bool caseSensitive) {
    Text result(text);
    for (const auto& [from, to] : pairs) {
        if (!from.empty()) {
            result = ReplaceOnePair(result, from, to, start, count, caseSensitive);
        }
    }
    return result;
}

}  // namespace corvane
