#pragma once

// One blocking HTTP exchange that sends exactly the header lines it is given: the transport
// of the engine's JSON-RPC calls.

#include <optional>
#include <string>

#include "core/text/text.h"

namespace corvane {

// Method numbers of the request routines: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE,
// 6 TRACE, 7 CONNECT.
inline constexpr int kMethodGet = 0;
inline constexpr int kMethodPost = 1;
inline constexpr int kMethodHead = 2;

// `method` when it is one of the method numbers, else kMethodGet.
int ClampMethod(int method);
// The verb of a method number; "GET" for any other number.
const char* MethodVerb(int method);

// How long `LocalRequest` waits for a connection, and for the next byte of a reply.
inline constexpr long kLocalRequestConnectSeconds = 60;
inline constexpr long kLocalRequestStallSeconds = 30;

// Performs one exchange on a connection of its own and returns the response body; empty
// bytes when the request cannot be made (it never raises). Out-parameters may be null.
//
// - `method`: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT; any
//   other number GET. A GET never carries a body; other methods send `bodyBytes`, or the
//   bytes of `body` when it is empty (written back into `bodyBytes`).
// - `cookies`: sent as a Cookie line when not empty; whether it is supplied at all decides
//   the merge into `cookiesOut`.
// - `cookiesOut`: the cookies the response set ("Set-Cookie" lines, in that letter case),
//   joined by "; "; with `mergeCookies` and supplied `cookies`, merged over them.
// - `headers` (in/out): CR LF separated lines; on return the lines as sent, with names
//   capitalised (`normaliseHeaderNames`), the missing defaults Accept, Referer,
//   Accept-Language and, for a POST, Content-Type (`addDefaultHeaders`), and the cookie line.
//   Besides these only Host, the agent (a "User-Agent:" line of `headers`, else a fixed one)
//   and the body's length go out.
// - `responseHeaders`: the header block of the final response, CR LF separated.
// - `noRedirect`: do not follow redirects. `proxy`: host:port of an HTTP proxy; empty
//   connects directly, whatever the environment says.
// - `caBundle`: a PEM file of certificates trusted in addition to the system's.
//
// The connection must be made within kLocalRequestConnectSeconds, and a reply that stalls
// for kLocalRequestStallSeconds is abandoned.
Bytes LocalRequest(const Text& url, int method = 0, const Text& body = "",
                   const std::optional<Text>& cookies = std::nullopt, Text* cookiesOut = nullptr,
                   Text* headers = nullptr, Text* responseHeaders = nullptr,
                   bool noRedirect = false, Bytes* bodyBytes = nullptr, const Text& proxy = "",
                   bool mergeCookies = true, bool addDefaultHeaders = true,
                   bool normaliseHeaderNames = true, const std::string& caBundle = "");

}  // namespace corvane
