// The parts of an address a connection is made from: host, port and path.

#include <algorithm>
#include <climits>

#include "core/http/url_parts.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view url = fuzz::AsText(data, size);

    const Text host = UrlHost(url);
    // Addresses are cut as texts: a byte of 0x80 or above takes the next one with it, "/"
    // included. Only an address of plain characters has a host without one for certain.
    const bool plain = std::all_of(url.begin(), url.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    FUZZ_CHECK(!plain || (host.find('/') == Text::npos && host.find(':') == Text::npos));
    for (char c : host) {
        FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    }
    const Text hostAndPort = UrlHost(url, true);
    FUZZ_CHECK(hostAndPort.starts_with(host));

    const int port = UrlPort(url);
    FUZZ_CHECK(port >= 0 && port <= INT_MAX);

    const Text path = UrlPath(url);
    FUZZ_CHECK(path.starts_with("/"));
    FUZZ_CHECK(path == "/" || url.ends_with(path));
    return 0;
}
