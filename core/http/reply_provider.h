#pragma once

// Replies in hand instead of a server's: a session given a provider answers each exchange
// with the provider's next reply and opens no connection. Tests and the fuzzing harnesses feed
// the request routines a service's replies this way, byte for byte and without a round trip;
// the program itself never sets one.

#include <optional>

#include "core/text/text.h"

namespace corvane {

struct ProvidedReply {
    // The response header block as a server sends it: status line, header lines, blank line,
    // CR LF line ends.
    Bytes headers;
    // The body as the routine receives it, decoded.
    Bytes body;
};

class ReplyProvider {
  public:
    virtual ~ReplyProvider() = default;
    // The reply to an exchange with `url`; nullopt fails the exchange as an unreachable
    // server does. Redirects are not followed: each exchange takes one reply.
    virtual std::optional<ProvidedReply> Answer(const Text& url) = 0;
};

}  // namespace corvane
