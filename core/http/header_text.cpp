/*
 * Takes header and cookie texts apart and puts them together, keeping no state between calls. The
 * list routines split a text into items, filter or rewrite them and join them again with JoinText,
 * so items keep their order. On the response side, LastHeaderBlock picks the final block,
 * StatusLineCode reads a block's number, and CookiesFromHeaders yields a cookie text in the form
 * MergeCookieTexts takes.
 */
#include "core/http/header_text.h"

#include <algorithm>

#include "core/text/cutters.h"

namespace corvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kCookieSeparator = "; ";

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

Text CapitaliseFirst(Text piece) {
    if (!piece.empty()) {
        piece[0] = UpperAscii(piece[0]);
    }
    return piece;
}

// A cookie item's name: the text before its first "=" (the whole item without one), trimmed.
Text CookieName(std::string_view item) {
    return TrimText(item.substr(0, item.find('=')));
}

// A cookie text ready to split on "; ": trimmed, and a final ";" followed by a space.
Text PrepareCookieText(std::string_view text) {
    Text prepared = TrimText(text);
    // Without the added space, the ";" that ends "a=1;" would not match the "; " separator and
    // would stay in the last item.
    if (!prepared.empty() && prepared.back() == ';') {
        prepared += ' ';
    }
    return prepared;
}

}  // namespace

bool HasHeader(std::string_view headers, std::string_view name) {
    // The search is not tied to line starts; the colon in `name` keeps "Accept:" from matching
    // "Accept-Encoding:". FindText counts positions from 1.
    return FindText(headers, name, 1, true) >= 1;
}

void AppendMissingHeader(Text& headers, std::string_view name, std::string_view line) {
    if (!HasHeader(headers, name)) {
        headers += kLineEnd;
        headers += line;
    }
}

Text NormaliseHeaderNames(std::string_view text) {
    std::vector<Text> lines;
    for (const Text& line : SplitText(text, kLineEnd)) {
        // The first colon ends the name; the rest of the line is copied unchanged, whatever colons
        // or dashes the value holds.
        const std::size_t colon = line.find(':');
        if (colon == Text::npos) {
            continue;
        }
        const Text name = line.substr(0, colon);
        Text normalised;
        if (name.find('-') != Text::npos) {
            std::vector<Text> pieces = SplitText(name, "-");
            std::transform(pieces.begin(), pieces.end(), pieces.begin(), CapitaliseFirst);
            normalised = JoinText(pieces, "-");
        } else {
            normalised = CapitaliseFirst(name);
        }
        lines.push_back(normalised + line.substr(colon));
    }
    return JoinText(lines, kLineEnd);
}

Text MergeCookieTexts(std::string_view oldText, std::string_view newText) {
    std::vector<Text> result = SplitText(PrepareCookieText(newText), kCookieSeparator);
    // An old item is added only when no item gathered so far has its name, compared with letter
    // case.
    for (Text& item : SplitText(PrepareCookieText(oldText), kCookieSeparator)) {
        const Text name = CookieName(item);
        const bool known = std::any_of(result.begin(), result.end(),
                                       [&](const Text& kept) { return CookieName(kept) == name; });
        if (!known) {
            result.push_back(std::move(item));
        }
    }
    // Runs after the merge so that a deleted cookie first blocks its old value: old "a=1; b=2"
    // with new "a=deleted" gives "a=deleted; b=2" here, then "b=2".
    std::erase_if(result, [](const Text& item) { return item.ends_with("=deleted"); });
    return DedupeItems(JoinText(result, kCookieSeparator), kCookieSeparator);
}

Text DedupeItems(std::string_view text, std::string_view separator) {
    std::vector<Text> kept;
    for (Text& item : SplitText(text, separator)) {
        if (std::find(kept.begin(), kept.end(), item) == kept.end()) {
            kept.push_back(std::move(item));
        }
    }
    return JoinText(kept, separator);
}

Text RemoveTextAnyCase(Text text, std::string_view needle) {
    // Each round removes one occurrence, so the text's first length bounds the rounds (not its
    // length as it shrinks, which a text of many occurrences falls below before the last).
    const std::size_t rounds = text.size();
    for (std::size_t round = 0; round <= rounds && !needle.empty(); ++round) {
        // Each search starts again at the front, so an occurrence formed by a removal goes too:
        // "aabb" without "ab" becomes "ab", then empty.
        const std::int64_t found = FindText(text, needle, 1, true);
        if (found < 1) {
            break;
        }
        text.erase(static_cast<std::size_t>(found - 1), needle.size());
    }
    return text;
}

Text CookiesFromHeaders(const Text& responseHeaders) {
    std::vector<Text> cookies;
    for (const Text& line : SplitText(responseHeaders, kLineEnd)) {
        if (TextLeftOf(line, ": ") != "Set-Cookie") {
            continue;
        }
        // With attributes, only the part before the first ";" counts: "Set-Cookie: a=1; Path=/"
        // gives "a=1".
        if (line.find(';') == Text::npos) {
            cookies.push_back(TrimText(RemoveTextAnyCase(line, "Set-Cookie:")));
        } else {
            cookies.push_back(TrimText(TextBetween(line, "Set-Cookie:", ";")));
        }
    }
    return JoinText(cookies, kCookieSeparator);
}

Text LastHeaderBlock(const Text& headerText) {
    constexpr std::string_view kBlockEnd = "\r\n\r\n";
    std::size_t searchEnd = headerText.size();
    if (headerText.ends_with(kBlockEnd)) {
        searchEnd -= kBlockEnd.size();
    }
    // Skips the final empty line to find the end of the block before: for "A\r\n\r\nB\r\n\r\n"
    // searchEnd is 6, the match is at 1 and the result starts at "B". The test for 0 keeps the
    // subtraction from wrapping.
    const std::size_t previous = headerText.rfind(kBlockEnd, searchEnd == 0 ? 0 : searchEnd - 1);
    if (previous == Text::npos || previous >= searchEnd) {
        return headerText;
    }
    return headerText.substr(previous + kBlockEnd.size());
}

long StatusLineCode(std::string_view block) {
    const std::size_t space = block.find(' ');
    if (!block.starts_with("HTTP/") || space == std::string_view::npos) {
        return 0;
    }
    long status = 0;
    // The number builds up from the left: 2, 20, 206. A line end after fewer than three digits is
    // a non-digit and gives 0.
    for (std::size_t k = space + 1; k < block.size() && k < space + 4; ++k) {
        if (block[k] < '0' || block[k] > '9') {
            return 0;
        }
        status = status * 10 + (block[k] - '0');
    }
    return status;
}

Text JoinText(const std::vector<Text>& items, std::string_view separator) {
    Text joined;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) {
            joined += separator;
        }
        joined += items[k];
    }
    return joined;
}

}  // namespace corvane
