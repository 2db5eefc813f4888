#pragma once

// A general one-call HTTP exchange that sets every request header line itself, hands back
// the body, the raw response headers, the status and the cookies the server set. The
// network clock of the 小飞机 resolver reads a server's Date line with it.

#include <cstddef>
#include <optional>
#include <string>

#include "core/http/http_session.h"
#include "core/text/text.h"

namespace corvane {

// Time-outs of each phase when the caller leaves them to the request object (-1), unless told
// otherwise: connect within a minute, and a reply may stall half a minute.
inline constexpr long kComRequestOwnConnectMs = 60000;
inline constexpr long kComRequestOwnStallMs = 30000;
// The largest body taken unless told otherwise.
inline constexpr std::size_t kComRequestMaxBodyBytes = std::size_t{8} << 20;

// The time-out in milliseconds of each phase (resolve, connect, send, receive) for a
// `timeoutSeconds` argument: nullopt for -1 (the request object's own), 1000 × the value
// from 1 on, else 15000.
std::optional<long> ComRequestTimeoutMs(int timeoutSeconds);

// Who proxy credentials are for.
inline constexpr int kCredentialsForServer = 0;
inline constexpr int kCredentialsForProxy = 1;

// What `ComRequest` sends and how; every field left out keeps its default. The pointers are
// where the caller's results go and may be null.
struct ComRequestOptions {
    // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT; any other number
    // GET.
    int method = 0;
    // Sent when `bodyBytes` is empty (never with HEAD).
    Text body{};
    // When supplied, sent as the Cookie line with any "Cookie:" removed, even when empty.
    std::optional<Text> cookies{};
    // Out: the name=value items of the response's "Set-Cookie" lines joined by "; ", merged
    // over supplied `cookies` when `mergeCookies`.
    Text* cookiesOut = nullptr;
    // CR LF separated lines. Unless `addDefaultHeaders` is false the missing lines Accept,
    // Referer, Accept-Language, User-Agent and, for a POST, Content-Type are added; with
    // `normaliseHeaderNames` the names are capitalised. Each line goes out as name and value
    // trimmed, except Connection: keep-alive; a line holding a line end of its own is refused.
    // Besides them only Host and the body's length go out.
    Text headers{};
    // Out: the header block of the final response.
    Text* responseHeaders = nullptr;
    // Out: the HTTP status.
    int* statusOut = nullptr;
    bool noRedirect = false;
    Bytes bodyBytes{};
    // host:port of an HTTP proxy; empty connects directly.
    Text proxy{};
    // See ComRequestTimeoutMs.
    int timeoutSeconds = 0;
    // With a proxy and a user these are the credentials for the proxy (kCredentialsForProxy,
    // which also sends Proxy-Authorization: Basic at once) or for the server
    // (kCredentialsForServer; answered to its challenge).
    Text proxyUser{};
    Text proxyPassword{};
    int proxyCredentialTarget = kCredentialsForProxy;
    // A session whose handle (and its open connections) the exchange uses instead of a new
    // one; its options are reset first.
    HttpSession* requestObject = nullptr;
    bool mergeCookies = true;
    bool addDefaultHeaders = true;
    bool normaliseHeaderNames = true;
    // A PEM file of certificates trusted in addition to the system's.
    std::string caBundle{};
    // The request object's own limits, for `timeoutSeconds` -1: connecting, and a transfer
    // that moves no byte (whole seconds, at least one).
    long ownConnectMs = kComRequestOwnConnectMs;
    long ownStallMs = kComRequestOwnStallMs;
    // A body (after decompression) or header block longer than this stops the exchange at
    // once, and it fails: empty body and headers, status 0.
    std::size_t maxBodyBytes = kComRequestMaxBodyBytes;
    // Answers instead of the network, for tests (see reply_provider.h).
    ReplyProvider* replies = nullptr;
};

// Performs one exchange and returns the response body; empty bytes when the request cannot
// be set up, with the out-parameters untouched. It never raises; a failed exchange shows as
// an empty body, empty headers and status 0, and an error status returns its body like a
// success.
Bytes ComRequest(const Text& url, const ComRequestOptions& options = {});

}  // namespace corvane
