#pragma once

// The parts of an address that a connection is made from.

#include <string_view>

#include "core/text/text.h"

namespace corvane {

// The host of `url`, lower-cased, with its port when `keepPort` is set. An address without
// a scheme is read as http.
Text UrlHost(std::string_view url, bool keepPort = false);

// The port written in `url`; without one 443 for https and 80 otherwise. A port that is not
// a number gives 0.
int UrlPort(std::string_view url);

// Everything from the first "/" after the host, query included; "/" when there is none.
Text UrlPath(std::string_view url);

}  // namespace corvane
