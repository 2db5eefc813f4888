#pragma once

// The one trust policy of every transfer: the system's authorities, and beside them (never in
// their place) the certificates of the bundle the settings name.

#include <curl/curl.h>

#include <string>

namespace corvane {

// Makes `handle` (an HttpSession's, the range fetcher's among them) trust the certificates of
// the PEM file `*path` besides the system's authorities; an empty path trusts the system's
// alone. `*path` must stay in place for as long as the handle connects.
CURLcode TrustExtraCertificates(CURL* handle, const std::string* path);

}  // namespace corvane
