/*
 * Searches, trims and cuts GBK text, in which a byte's role is known only by reading from the
 * front. Searches and space tests therefore step forward a character at a time, while the
 * functions that take a byte count cut wherever it falls, even inside a character. Replacing and
 * splitting call FindText with a moving start and copy the stretches between matches with
 * TextMiddle. Positions are 1-based in the public functions and 0-based inside the loops.
 */
#include "core/text/text.h"

namespace corvane {
namespace {

bool IsLeadByte(unsigned char c) {
    return c >= 0x80;
}

unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Whether `needle` stands at byte index `at`. Only single-byte characters of the needle are
// folded: the trail byte of a two-byte character may look like a letter but is not one.
bool MatchesAt(std::string_view text, std::size_t at, std::string_view needle,
               bool caseInsensitive) {
    // Checked first so that `at + k` stays inside the text in the loop below.
    if (at + needle.size() > text.size()) {
        return false;
    }
    for (std::size_t k = 0; k < needle.size(); ++k) {
        auto a = static_cast<unsigned char>(text[at + k]);
        auto b = static_cast<unsigned char>(needle[k]);
        // A two-byte character is compared exactly, both bytes at once: 81 41 and 81 61 are
        // different characters, although 41 and 61 are "A" and "a". A lead byte that ends the
        // needle has no partner and is compared alone below.
        if (IsLeadByte(b) && k + 1 < needle.size()) {
            if (a != b || text[at + k + 1] != needle[k + 1]) {
                return false;
            }
            ++k;
            continue;
        }
        if (caseInsensitive ? FoldAscii(a) != FoldAscii(b) : a != b) {
            return false;
        }
    }
    return true;
}

std::size_t CharacterWidth(std::string_view text, std::size_t at) {
    // The width is 2 even for a lead byte that ends the text, so an index advanced by it can pass
    // the size by one. Loops must test with `<`, not `!=`.
    return IsLeadByte(static_cast<unsigned char>(text[at])) ? 2 : 1;
}

// Sets `width` whether or not a space is found, because callers advance by it in both cases. `at`
// must be inside the text.
bool IsSpaceAt(std::string_view text, std::size_t at, std::size_t* width) {
    if (text[at] == ' ') {
        *width = 1;
        return true;
    }
    if (at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xA1 &&
        static_cast<unsigned char>(text[at + 1]) == 0xA1) {
        *width = 2;
        return true;
    }
    *width = CharacterWidth(text, at);
    return false;
}

std::size_t Clamp(std::int64_t count, std::size_t size) {
    if (count <= 0) {
        return 0;
    }
    // Compared in 64 bits before narrowing, so a huge count cannot lose its upper bits where
    // size_t is smaller.
    return static_cast<std::uint64_t>(count) > size ? size : static_cast<std::size_t>(count);
}

}  // namespace

std::int64_t FindText(std::string_view text, std::string_view needle, std::int64_t start,
                      bool caseInsensitive) {
    if (needle.empty()) {
        return -1;
    }
    if (start < 1) {
        start = 1;
    }
    if (static_cast<std::uint64_t>(start) > text.size()) {
        return -1;
    }
    // The walk takes `start` as a character boundary; from a trail byte it would pair the
    // following bytes wrongly.
    for (auto i = static_cast<std::size_t>(start - 1); i < text.size();
         i += CharacterWidth(text, i)) {
        if (MatchesAt(text, i, needle, caseInsensitive)) {
            return static_cast<std::int64_t>(i) + 1;
        }
    }
    return -1;
}

std::int64_t FindTextBackwards(std::string_view text, std::string_view needle,
                               std::optional<std::int64_t> start, bool caseInsensitive) {
    if (needle.empty()) {
        return -1;
    }
    std::size_t limit = text.size();
    if (start) {
        if (*start <= 1) {
            return -1;
        }
        // A start of 5 limits the search to the first 4 bytes, and a match has to end within them.
        limit = Clamp(*start - 1, text.size());
    }
    // Character boundaries are only known from the front, so walk forwards and keep the last
    // match that ends within the limit.
    std::int64_t found = -1;
    // Adding on the left avoids `limit - needle.size()`, which would wrap for a needle longer than
    // the limit. Stepping by character rather than by match also finds overlaps: "aa" in "aaa"
    // gives 2.
    for (std::size_t i = 0; i + needle.size() <= limit; i += CharacterWidth(text, i)) {
        if (MatchesAt(text, i, needle, caseInsensitive)) {
            found = static_cast<std::int64_t>(i) + 1;
        }
    }
    return found;
}

Text TextLeft(std::string_view text, std::int64_t count) {
    return Text(text.substr(0, Clamp(count, text.size())));
}

Text TextRight(std::string_view text, std::int64_t count) {
    // Clamped to the size, so the subtraction below cannot go under zero.
    std::size_t n = Clamp(count, text.size());
    return Text(text.substr(text.size() - n));
}

Text TextMiddle(std::string_view text, std::int64_t position, std::int64_t count) {
    // A position just past the end gives "" here, which ReplaceText relies on when a match ends
    // the text.
    if (position < 1 || static_cast<std::uint64_t>(position) > text.size()) {
        return {};
    }
    auto from = static_cast<std::size_t>(position - 1);
    return Text(text.substr(from, Clamp(count, text.size() - from)));
}

Text TrimStart(std::string_view text) {
    std::size_t i = 0;
    std::size_t width = 0;
    while (i < text.size() && IsSpaceAt(text, i, &width)) {
        i += width;
    }
    return Text(text.substr(i));
}

Text TrimEnd(std::string_view text) {
    // The end of the last non-space character, found walking forwards so that a trail byte
    // A1 of some other character is never taken for half a full-width space.
    std::size_t end = 0;
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size(); i += width) {
        if (!IsSpaceAt(text, i, &width)) {
            end = i + width;
        }
    }
    // `end` is one past the size when the text ends in a lone lead byte, which counts as two wide.
    return Text(text.substr(0, end < text.size() ? end : text.size()));
}

Text TrimText(std::string_view text) {
    return TrimEnd(TrimStart(text));
}

Text RemoveAllSpaces(std::string_view text) {
    Text out;
    out.reserve(text.size());
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size(); i += width) {
        if (!IsSpaceAt(text, i, &width)) {
            out.append(text.substr(i, width));
        }
    }
    return out;
}

Text ReplaceText(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return Text(text);
    }
    Text out;
    out.reserve(text.size());
    std::int64_t at = 1;
    // The search resumes behind each match in the source and never looks at inserted text, so
    // replacing "a" with "aa" ends normally.
    for (std::int64_t found = FindText(text, from, at); found >= 0;
         found = FindText(text, from, at)) {
        out += TextMiddle(text, at, found - at);
        out += to;
        at = found + static_cast<std::int64_t>(from.size());
    }
    // The count is larger than needed on purpose; TextMiddle cuts it to what is left.
    out += TextMiddle(text, at, static_cast<std::int64_t>(text.size()));
    return out;
}

std::vector<Text> SplitText(std::string_view text, std::string_view separator) {
    std::vector<Text> pieces;
    if (text.empty()) {
        return pieces;
    }
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::int64_t from = 1;
    for (;;) {
        std::int64_t at = FindText(text, separator, from);
        if (at < 0) {
            break;
        }
        // Adjacent separators make `at - from` zero, which gives the empty piece: "a,,b" becomes
        // "a", "", "b".
        pieces.push_back(TextMiddle(text, from, at - from));
        from = at + static_cast<std::int64_t>(separator.size());
    }
    // After the last comma of "a,b," `from` is 5 and the size is 4, so no empty last piece is
    // added.
    if (static_cast<std::uint64_t>(from) <= text.size()) {
        pieces.push_back(TextMiddle(text, from, static_cast<std::int64_t>(text.size())));
    }
    return pieces;
}

}  // namespace corvane
