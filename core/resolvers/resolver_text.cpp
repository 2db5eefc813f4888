#include "core/resolvers/resolver_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

namespace corvane {
namespace {

// The sextet of a Base64 character; padding and anything outside the alphabet give 0.
unsigned SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a') + 26;
    }
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0') + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return 0;
}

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

Text RandomDigits(int count) {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> digit(0, 9);
    Text digits;
    for (int i = 0; i < count; ++i) {
        digits += static_cast<char>('0' + digit(generator));
    }
    return digits;
}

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

Bytes Base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
            continue;
        }
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        clean += text[i];
    }

    Bytes out;
    out.reserve(clean.size() / 4 * 3 + 3);
    for (std::size_t group = 0; group < clean.size(); group += 4) {
        std::array<char, 4> chars{'=', '=', '=', '='};
        std::size_t present = std::min<std::size_t>(4, clean.size() - group);
        std::copy_n(clean.begin() + static_cast<std::ptrdiff_t>(group), present, chars.begin());
        unsigned value = 0;
        for (char c : chars) {
            value = (value << 6) | SextetOf(c);
        }
        std::size_t keep = 3;
        if (group + 4 >= clean.size()) {
            // Only the last group is shortened: by its trailing padding or missing characters.
            std::size_t padding = 0;
            for (std::size_t k = 4; k > 0 && chars[k - 1] == '='; --k) {
                ++padding;
            }
            keep = padding >= 3 ? 0 : 3 - padding;
        }
        const std::array<char, 3> bytes{static_cast<char>(value >> 16),
                                        static_cast<char>(value >> 8), static_cast<char>(value)};
        out.append(bytes.data(), keep);
    }
    return out;
}

}  // namespace corvane
