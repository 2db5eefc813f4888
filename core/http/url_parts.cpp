#include "core/http/url_parts.h"

#include <climits>

#include "core/text/cutters.h"

namespace corvane {
namespace {

Text LowerAscii(std::string_view text) {
    Text lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// The leading decimal digits of `text` as a number, 0 without any; beyond INT_MAX it stays
// at INT_MAX, which no connection accepts.
int LeadingNumber(std::string_view text) {
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            return INT_MAX;
        }
    }
    return static_cast<int>(value);
}

}  // namespace

Text UrlHost(std::string_view url, bool keepPort) {
    Text text = LowerAscii(url);
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) {
        scheme = "http://";
        if (FindText(text, scheme) < 1) {
            text.insert(0, scheme);
        }
    }
    Text host = TextBetween(text, scheme, "/");
    if (!keepPort) {
        host = host.substr(0, host.find(':'));
    }
    return host;
}

int UrlPort(std::string_view url) {
    const Text host = UrlHost(url, true);
    const std::int64_t colon = FindTextBackwards(host, ":");
    if (colon < 1) {
        return LowerAscii(TextLeft(url, 5)) == "https" ? 443 : 80;
    }
    return LeadingNumber(std::string_view(host).substr(static_cast<std::size_t>(colon)));
}

Text UrlPath(std::string_view url) {
    // The host is looked for after the scheme, so that a host such as "h" or "tp" is not
    // found inside "http://".
    const std::int64_t scheme = FindText(url, "://");
    const std::int64_t afterScheme = scheme >= 1 ? scheme + 3 : 1;
    const std::int64_t host = FindText(url, UrlHost(url), afterScheme, true);
    const std::int64_t slash = FindText(url, "/", host, true);
    if (slash < 1) {
        return "/";
    }
    return Text(url.substr(static_cast<std::size_t>(slash - 1)));
}

}  // namespace corvane
