#pragma once

// One blocking HTTP exchange that sends exactly the header lines it is given: the transport
// of the engine's JSON-RPC calls.

#include <cstddef>
#include <optional>
#include <string>

#include "core/http/reply_provider.h"
#include "core/text/text.h"

namespace corvane {

class HttpSession;

// Method numbers of the request routines: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE,
// 6 TRACE, 7 CONNECT.
inline constexpr int kMethodGet = 0;
inline constexpr int kMethodPost = 1;
inline constexpr int kMethodHead = 2;
inline constexpr int kMethodPut = 3;

// `method` when it is one of the method numbers, else kMethodGet.
int ClampMethod(int method);
// The verb of a method number; "GET" for any other number.
const char* MethodVerb(int method);

// How long `LocalRequest` waits for a connection, and for the next byte of a reply, unless
// told otherwise.
inline constexpr long kLocalRequestConnectSeconds = 60;
inline constexpr long kLocalRequestStallSeconds = 30;
// The largest reply taken unless told otherwise: the engine's answers are small.
inline constexpr std::size_t kLocalRequestMaxBodyBytes = std::size_t{4} << 20;

// What `LocalRequest` sends and how; every field left out keeps its default. The pointers are
// the caller's in/out texts and may be null.
struct LocalRequestOptions {
    // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT; any other number
    // GET. A GET never carries a body; other methods send `bodyBytes`, or the bytes of `body`
    // when it is empty (written back into `bodyBytes`).
    int method = kMethodGet;
    Text body{};
    // Sent as a Cookie line when not empty; whether it is supplied at all decides the merge
    // into `cookiesOut`.
    std::optional<Text> cookies{};
    // Out: the cookies the response set ("Set-Cookie" lines, in that letter case), joined by
    // "; "; with `mergeCookies` and supplied `cookies`, merged over them.
    Text* cookiesOut = nullptr;
    // In/out: CR LF separated lines; on return the lines as sent, with names capitalised
    // (`normaliseHeaderNames`), the missing defaults Accept, Referer, Accept-Language and, for
    // a POST, Content-Type (`addDefaultHeaders`), and the cookie line. Besides these only
    // Host, the agent (a "User-Agent:" line of `headers`, else a fixed one) and the body's
    // length go out.
    Text* headers = nullptr;
    // Out: the header block of the final response, CR LF separated.
    Text* responseHeaders = nullptr;
    // Do not follow redirects.
    bool noRedirect = false;
    Bytes* bodyBytes = nullptr;
    // host:port of an HTTP proxy; empty connects directly, whatever the environment says.
    Text proxy{};
    bool mergeCookies = true;
    bool addDefaultHeaders = true;
    bool normaliseHeaderNames = true;
    // A PEM file of certificates trusted in addition to the system's.
    std::string caBundle{};
    // The connection must be made within `connectSeconds`, and a reply that stalls for
    // `stallSeconds` is abandoned.
    long connectSeconds = kLocalRequestConnectSeconds;
    long stallSeconds = kLocalRequestStallSeconds;
    // The whole exchange, connection included, is abandoned after this long; 0: no limit. (The
    // stall limit counts the bytes sent too, so a reply that never starts after a request of a
    // few hundred bytes is only abandoned some seconds after `stallSeconds`.)
    long totalSeconds = 0;
    // The caller's handle to make the exchange on (reset first, so nothing of an earlier
    // exchange carries over but its open connection); null: a handle of this exchange's own.
    // The session belongs to the calling thread.
    HttpSession* session = nullptr;
    // A body (after decompression) or header block longer than this stops the exchange at
    // once, and it fails as one that cannot be made: empty bytes, the out-texts untouched.
    std::size_t maxBodyBytes = kLocalRequestMaxBodyBytes;
    // Answers instead of the network, for tests (see reply_provider.h).
    ReplyProvider* replies = nullptr;
};

// Performs one exchange and returns the response body; empty bytes when the request cannot be
// made (it never raises).
Bytes LocalRequest(const Text& url, const LocalRequestOptions& options = {});

}  // namespace corvane
