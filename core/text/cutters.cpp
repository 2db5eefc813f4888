/*
 * Cuts texts out around markers and splits a text into lines. Positions count bytes from 1, and a
 * negative search result means not found, which gives an empty text. TextLeftOf and TextRightOf
 * mirror each other: the value of `start` picks both the direction of the search and where it
 * begins. Only TextBetween replaces the quote marker in its markers; the other two search for
 * theirs as given.
 */
#include "core/text/cutters.h"

#include <limits>

#include "core/text/encoding.h"

namespace corvane {
namespace {

Text ReplaceQuoteMarker(std::string_view marker) {
    static const Text kQuoteMarker = "#引号"_gbk;
    return ReplaceText(marker, kQuoteMarker, "\"");
}

// The last occurrence lying wholly within the first (length - within) bytes.
std::int64_t LastWithin(std::string_view text, std::string_view marker, std::int64_t within,
                        bool caseInsensitive) {
    std::int64_t length = static_cast<std::int64_t>(text.size());
    return FindTextBackwards(text, marker, length - within + 1, caseInsensitive);
}

// -start for a negative start; the most negative one has no positive counterpart and stands
// for a position beyond any text, as the largest one does.
std::int64_t Negated(std::int64_t start) {
    return start == std::numeric_limits<std::int64_t>::min()
               ? std::numeric_limits<std::int64_t>::max()
               : -start;
}

}  // namespace

Text TextBetween(std::string_view text, std::string_view left, std::string_view right,
                 std::int64_t start, bool caseInsensitive) {
    Text l = ReplaceQuoteMarker(left);
    Text r = ReplaceQuoteMarker(right);
    std::int64_t at = FindText(text, l, start, caseInsensitive);
    if (at < 0) {
        return {};
    }
    // The right marker is searched for only after the left one, so the two cannot overlap. In
    // "a=[x];" with "[" and "]", `at` is 3, `content` 4 and `end` 5, which leaves the one byte
    // "x".
    std::int64_t content = at + static_cast<std::int64_t>(l.size());
    std::int64_t end = FindText(text, r, content, caseInsensitive);
    if (end < 0) {
        return {};
    }
    return TextMiddle(text, content, end - content);
}

Text TextLeftOf(std::string_view text, std::string_view marker, std::int64_t start,
                bool caseInsensitive) {
    std::int64_t at = -1;
    // From 0 up the first occurrence at or after `start` counts, 0 meaning 1; -1 takes the last
    // one in the text, and -3 the last one that lies before the final 3 bytes.
    if (start >= 0) {
        at = FindText(text, marker, start == 0 ? 1 : start, caseInsensitive);
    } else if (start == -1) {
        at = FindTextBackwards(text, marker, std::nullopt, caseInsensitive);
    } else {
        at = LastWithin(text, marker, Negated(start), caseInsensitive);
    }
    return at < 0 ? Text() : TextLeft(text, at - 1);
}

Text TextRightOf(std::string_view text, std::string_view marker, std::int64_t start,
                 bool caseInsensitive) {
    std::int64_t at = -1;
    // The directions are the reverse of TextLeftOf: 0 takes the last occurrence, 3 the last one
    // before the final 3 bytes, -1 the first one, and -3 the first one from byte 3 on.
    if (start == 0) {
        at = FindTextBackwards(text, marker, std::nullopt, caseInsensitive);
    } else if (start > 0) {
        at = LastWithin(text, marker, start, caseInsensitive);
    } else if (start == -1) {
        at = FindText(text, marker, 1, caseInsensitive);
    } else {
        at = FindText(text, marker, Negated(start), caseInsensitive);
    }
    if (at < 0) {
        return {};
    }
    // The number of bytes behind the marker: in "key=value" the "=" is at 4, so 9 - 1 - 4 + 1 = 5
    // bytes remain, "value".
    std::int64_t after =
        static_cast<std::int64_t>(text.size()) - static_cast<std::int64_t>(marker.size()) - at + 1;
    return TextRight(text, after);
}

// The lines are views into `text`, so its bytes must outlive them. Blank lines are kept, but a
// final line break adds no empty line: "a \r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> TextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(from, end - from);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

}  // namespace corvane
