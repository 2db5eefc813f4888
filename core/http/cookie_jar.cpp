/*
 * Keeps a session's cookies in one delimited string and edits them in place. SetFromText and
 * MergeSetCookies cut their input into name=value pieces and hand each to ApplyPiece, which adds,
 * replaces or erases; Delete erases by itself. The lookups rely on the separators around each
 * cookie, so an edit must leave them intact. FindText and TextMiddle count positions from 1, with
 * less than 1 for not found, while substr, erase and replace count from 0, hence the `- 1` in
 * several places.
 */
#include "core/http/cookie_jar.h"

#include <array>
#include <string_view>

namespace corvane {
namespace {

constexpr std::string_view kSeparator = "; ";
constexpr std::string_view kSetCookie = "Set-Cookie:";

// Only these three spellings count. ApplyPiece asks this just for cookies that are not stored yet.
bool EndsWithDeletionMarker(std::string_view piece) {
    static constexpr std::array<std::string_view, 3> kMarkers = {"=deleted", "=DELETED",
                                                                 "=Deleted"};
    for (std::string_view marker : kMarkers) {
        if (piece.size() >= marker.size() && piece.substr(piece.size() - marker.size()) == marker) {
            return true;
        }
    }
    return false;
}

// The ";"-separated pieces of a cookie or names text with every space removed.
std::vector<Text> CookiePieces(const Text& text) {
    // Spaces go first, so "a=1; b=2" yields "a=1" and "b=2" rather than " b=2", whose name would
    // not match.
    return SplitText(RemoveAllSpaces(text), ";");
}

}  // namespace

Text CookieJar::All() const {
    // The jar may hold nothing or only the leading separator. With a cookie, "; a=1; " has 7
    // characters, and the 3 between the separators are returned.
    if (stored_.size() <= 2 * kSeparator.size()) {
        return "";
    }
    return stored_.substr(kSeparator.size(), stored_.size() - 2 * kSeparator.size());
}

Text CookieJar::All(const Text& text) {
    // Completes the separators that lookups need: both "a=1" and "a=1;" are stored as "; a=1; ".
    // The caller gets its own text back, not this form.
    Text stored = text.starts_with(kSeparator) ? text : Text(kSeparator) + text;
    if (!stored.ends_with(kSeparator)) {
        const char last = stored.back();
        if (last != ';') {
            stored += ';';
        }
        if (last != ' ') {
            stored += ' ';
        }
    }
    stored_ = std::move(stored);
    return text;
}

bool CookieJar::IsEmpty() const {
    return stored_.size() < 3;
}

Text CookieJar::Value(const Text& name, bool withName) const {
    const std::int64_t found = FindText(stored_, Text(kSeparator) + name + "=");
    if (found < 1) {
        return "";
    }
    // In "; a=1; " the name "a" is found at 1, so `nameStart` is 3, `equals` 4 and `end` 6: the
    // value is the one character at 5, and `withName` takes three from 3.
    const std::int64_t nameStart = found + static_cast<std::int64_t>(kSeparator.size());
    const std::int64_t equals = nameStart + static_cast<std::int64_t>(name.size());
    const std::int64_t end = FindText(stored_, ";", equals);
    if (end < 1) {
        return "";
    }
    const std::int64_t from = withName ? nameStart : equals + 1;
    return TextMiddle(stored_, from, end - from);
}

bool CookieJar::Delete(const Text& names) {
    bool changed = false;
    for (const Text& piece : CookiePieces(names)) {
        const std::size_t equals = piece.find('=');
        // "a" and "a=5" both search for "; a=", so a value given here plays no part.
        const Text key =
            Text(kSeparator) + (equals == Text::npos ? piece + "=" : piece.substr(0, equals + 1));
        const std::int64_t found = FindText(stored_, key);
        if (found < 1) {
            continue;
        }
        const std::int64_t next =
            FindText(stored_, kSeparator, found + static_cast<std::int64_t>(key.size()));
        if (next < 1) {
            continue;
        }
        // Erases the cookie with the separator before it and keeps the one after it for the next
        // cookie: "; a=1; b=2; " without "a" becomes "; b=2; ".
        stored_.erase(static_cast<std::size_t>(found - 1), static_cast<std::size_t>(next - found));
        changed = true;
    }
    return changed;
}

bool CookieJar::SetFromText(const Text& cookieText) {
    if (cookieText.empty()) {
        return false;
    }
    // ApplyPiece appends a cookie and its closing separator only, so the opening one must already
    // be there.
    if (stored_.empty()) {
        stored_ = kSeparator;
    }
    bool changed = false;
    for (const Text& piece : CookiePieces(cookieText)) {
        // ApplyPiece stands first because `||` would skip it once `changed` is true.
        changed = ApplyPiece(piece) || changed;
    }
    return changed;
}

bool CookieJar::MergeSetCookies(const Text& headerText) {
    if (headerText.empty()) {
        return false;
    }
    if (stored_.empty()) {
        stored_ = kSeparator;
    }
    bool changed = false;
    std::int64_t found = FindText(headerText, kSetCookie, 1, true);
    while (found >= 1) {
        const std::int64_t valueStart = found + static_cast<std::int64_t>(kSetCookie.size());
        std::int64_t end = FindText(headerText, "\r\n", valueStart);
        if (end < 1) {
            break;
        }
        // Attributes follow the first ";" of the line; only name=value is kept.
        const std::int64_t semicolon = FindText(headerText, ";", valueStart);
        // A semicolon beyond the line's end belongs to a later line and must not stretch this
        // value.
        if (semicolon >= 1 && semicolon < end) {
            end = semicolon;
        }
        changed =
            ApplyPiece(TrimStart(TextMiddle(headerText, valueStart, end - valueStart))) || changed;
        // Resumes at the end of the value just taken, so each round moves forward.
        found = FindText(headerText, kSetCookie, end, true);
    }
    return changed;
}

bool CookieJar::ApplyPiece(const Text& piece) {
    const std::int64_t equals = FindText(piece, "=");
    if (equals < 1) {
        return false;
    }
    // Positions count from 1, so "a=" has its "=" at 2, equal to its size. For the same reason the
    // substr below includes the "=".
    const bool emptyValue = equals == static_cast<std::int64_t>(piece.size());
    const Text key = Text(kSeparator) + piece.substr(0, static_cast<std::size_t>(equals));
    const std::int64_t found = FindText(stored_, key);
    if (found < 1) {
        // There is nothing to remove, and storing such a piece would create a cookie the server
        // wanted gone.
        if (emptyValue || EndsWithDeletionMarker(piece)) {
            return false;
        }
        stored_ += piece;
        stored_ += kSeparator;
        return true;
    }
    const std::int64_t next =
        FindText(stored_, kSeparator, found + static_cast<std::int64_t>(key.size()));
    if (next < 1) {
        return false;
    }
    if (emptyValue) {
        stored_.erase(static_cast<std::size_t>(found - 1), static_cast<std::size_t>(next - found));
    } else {
        const std::size_t nameStart = static_cast<std::size_t>(found - 1) + kSeparator.size();
        // Only name=value is overwritten, so the cookie keeps its place: "a=9" turns "; a=1; b=2;
        // " into "; a=9; b=2; ".
        stored_.replace(nameStart, static_cast<std::size_t>(next - 1) - nameStart, piece);
    }
    return true;
}

}  // namespace corvane
