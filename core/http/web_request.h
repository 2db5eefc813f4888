#pragma once

// One blocking HTTP exchange for the share-link resolvers, the configuration fetch and the
// picture fetch.

#include <string>

#include "core/text/text.h"

namespace corvane {

struct WebResponse {
    // The body of the last response, decoded from gzip; empty when nothing arrived.
    Bytes body;
    // The given cookies updated by every Set-Cookie line of every response, as name=value
    // items joined by "; ".
    Text cookies;
    // Every response header block of the exchange in order (status line, header lines, blank
    // line; several when redirects were followed), CR LF line ends.
    Text responseHeaders;
};

// How long an exchange may take to connect and, in all, to finish.
inline constexpr long kWebRequestTimeoutSeconds = 60;

// Performs one exchange with a session of its own and returns what came back; it never
// raises or reports: a failed exchange shows as an empty body.
//
// `method`: 0 GET, 1 POST, 3 PUT with an empty body, any other number GET. A non-empty `body`
// is sent as a form post. `cookies` (name=value items separated by ";") go out as the Cookie
// header. `headers` (optional, in/out) holds request header lines separated by CR LF; unless
// `addDefaultHeaders` is false the missing default lines (Accept, Referer, Accept-Language,
// User-Agent, and Content-Type for a POST) are appended, and the text is left as sent.
// `noRedirect` stops at the first response so its Location line can be read. `caBundle`
// names a PEM file of certificates trusted in addition to the system's (empty: none).
WebResponse WebRequest(const Text& url, int method = 0, const Text& body = "",
                       const Text& cookies = "", Text* headers = nullptr, bool noRedirect = false,
                       bool addDefaultHeaders = true, const std::string& caBundle = "");

}  // namespace corvane
