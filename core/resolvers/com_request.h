#pragma once

// A general one-call HTTP exchange that sets every request header line itself, hands back
// the body, the raw response headers, the status and the cookies the server set. The
// network clock of the 小飞机 resolver reads a server's Date line with it.

#include <optional>
#include <string>

#include "core/http/http_session.h"
#include "core/text/text.h"

namespace corvane {

// Time-outs of each phase when the caller leaves them to the request object (-1): connect
// within a minute, and a reply may stall half a minute.
inline constexpr long kComRequestOwnConnectMs = 60000;
inline constexpr long kComRequestOwnStallMs = 30000;

// The time-out in milliseconds of each phase (resolve, connect, send, receive) for a
// `timeoutSeconds` argument: nullopt for -1 (the request object's own), 1000 × the value
// from 1 on, else 15000.
std::optional<long> ComRequestTimeoutMs(int timeoutSeconds);

// Performs one exchange and returns the response body; empty bytes when the request cannot
// be set up, with the out-parameters untouched. It never raises; a failed exchange shows as
// an empty body, empty headers and status 0, and an error status returns its body like a
// success. Out-parameters may be null.
//
// 1 `url`. 2 `method`: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE,
// 7 CONNECT; any other number GET. 3 `body`: sent when `bodyBytes` is empty (never with
// HEAD). 4 `cookies`: when supplied, sent as the Cookie line with any "Cookie:" removed,
// even when empty. 5 `cookiesOut`: the name=value items of the response's "Set-Cookie"
// lines joined by "; ", merged over supplied `cookies` when `mergeCookies`. 6 `headers`:
// CR LF separated lines; the caller's text is not changed. Unless `addDefaultHeaders` is
// false the missing lines Accept, Referer, Accept-Language, User-Agent and, for a POST,
// Content-Type are added; with `normaliseHeaderNames` the names are capitalised. Each line
// goes out as name and value trimmed, except Connection: keep-alive; a line holding a line
// end of its own is refused. Besides them only Host and the body's length go out.
// 7 `responseHeaders`: the header block of the final response. 8 `statusOut`: the HTTP
// status. 9 `noRedirect`. 10 `bodyBytes`. 11 `proxy`: host:port of an HTTP proxy; empty
// connects directly. 12 `timeoutSeconds`: see ComRequestTimeoutMs. 13, 14 `proxyUser`,
// `proxyPassword`: with a proxy and a user they are the credentials for the proxy
// (`proxyCredentialTarget` 1, which also sends Proxy-Authorization: Basic at once) or for
// the server (0; answered to its challenge). 16 `requestObject`: a session whose handle (and
// its open connections) the exchange uses instead of a new one; its options are reset
// first. 17 `mergeCookies`, 18 `addDefaultHeaders`, 19 `normaliseHeaderNames`.
// `caBundle`: a PEM file of certificates trusted in addition to the system's.
Bytes ComRequest(const Text& url, int method = 0, const Text& body = "",
                 const std::optional<Text>& cookies = std::nullopt, Text* cookiesOut = nullptr,
                 const Text& headers = "", Text* responseHeaders = nullptr,
                 int* statusOut = nullptr, bool noRedirect = false, const Bytes& bodyBytes = "",
                 const Text& proxy = "", int timeoutSeconds = 0, const Text& proxyUser = "",
                 const Text& proxyPassword = "", int proxyCredentialTarget = 1,
                 HttpSession* requestObject = nullptr, bool mergeCookies = true,
                 bool addDefaultHeaders = true, bool normaliseHeaderNames = true,
                 const std::string& caBundle = "");

}  // namespace corvane
