#pragma once

// One blocking HTTP exchange for the share-link resolvers, the configuration fetch and the
// picture fetch.

#include <cstddef>
#include <string>

#include "core/http/reply_provider.h"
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
    // The reply went past the body limit (after decoding): nothing of it is given.
    bool overLimit = false;
};

// How long an exchange may take to connect and, in all, to finish, unless told otherwise.
inline constexpr long kWebRequestTimeoutSeconds = 60;
// The limit of a fetch that only adorns the start (the window's picture, its music, the
// public-address lookup): a late one is skipped as a failed one is, and all of them together
// stay well inside the splash's watchdog.
inline constexpr long kDecorationTimeoutSeconds = 10;

// The largest body taken unless told otherwise: a document's or a drive's reply.
inline constexpr std::size_t kWebRequestMaxBodyBytes = std::size_t{8} << 20;

// What `WebRequest` sends and how; every field left out keeps its default.
struct WebRequestOptions {
    // 0 GET, 1 POST, 3 PUT with an empty body, any other number GET.
    int method = 0;
    // Sent as a form post when not empty.
    Text body{};
    // name=value items separated by ";", sent as the Cookie header.
    Text cookies{};
    // In/out, may be null: request header lines separated by CR LF; unless
    // `addDefaultHeaders` is false the missing default lines (Accept, Referer,
    // Accept-Language, User-Agent, and Content-Type for a POST) are appended, and the text is
    // left as sent.
    Text* headers = nullptr;
    // Stop at the first response so its Location line can be read.
    bool noRedirect = false;
    bool addDefaultHeaders = true;
    // A PEM file of certificates trusted in addition to the system's (empty: none).
    std::string caBundle{};
    // The limit for connecting and, in all, for the whole exchange.
    long timeoutSeconds = kWebRequestTimeoutSeconds;
    // A body (after decompression) or header blocks longer than this stop the exchange at
    // once, and it fails: empty body and headers, the given cookies.
    std::size_t maxBodyBytes = kWebRequestMaxBodyBytes;
    // Answers instead of the network, for tests (see reply_provider.h).
    ReplyProvider* replies = nullptr;
};

// Performs one exchange with a session of its own and returns what came back; it never
// raises or reports: a failed exchange shows as an empty body.
WebResponse WebRequest(const Text& url, const WebRequestOptions& options = {});

}  // namespace corvane
