#pragma once

// The cookies of one HTTP session, kept as one text.
//
// A cookie is its name and value only; attributes (path, domain, expiry, flags) are dropped.
// The jar stores "; " followed by every cookie as name=value, each followed by "; ", so a
// lookup of "; name=" finds a whole name and never the tail of another one. Names and values
// are GBK bytes compared exactly; cookies keep the order in which they first arrived.

#include <cstdint>

#include "core/text/text.h"

namespace corvane {

class CookieJar {
  public:
    // Read form: the cookies as name=value items joined by "; ", or "" when there are none.
    Text All() const;
    // Write form: replaces the whole content by `text` (name=value items separated by "; ")
    // and returns `text`.
    Text All(const Text& text);

    // True when no cookie is stored.
    bool IsEmpty() const;

    // The value of the cookie `name` (name=value with `withName`), or "" when it is absent.
    Text Value(const Text& name, bool withName = false) const;

    // Removes the cookies named in `names` (items separated by ";", values ignored); true when
    // at least one was removed.
    bool Delete(const Text& names);

    // Adds or changes cookies from name=value items separated by ";". Spaces are removed
    // everywhere; an empty value removes an existing cookie and never adds one; a deletion
    // marker ("=deleted") is never added but does replace an existing value. True when
    // anything changed.
    bool SetFromText(const Text& cookieText);

    // Adds, changes or removes cookies from the "Set-Cookie:" lines (any letter case) of a
    // response header block; each line must end with CR LF. True when anything changed.
    bool MergeSetCookies(const Text& headerText);

  private:
    // Adds, changes or removes the cookie of one name=value piece; a piece without "=" is
    // ignored. True when the stored text changed.
    bool ApplyPiece(const Text& piece);

    Text stored_;
};

}  // namespace corvane
