/*
 * Decides by form alone, without any network access, whether a text can be fetched: first the
 * scheme, then forbidden characters, then a host that is not empty.
 */
#include "core/resolvers/download_address.h"

#include <algorithm>
#include <cctype>

#include "core/resolvers/magnet_link.h"

namespace corvane {
namespace {

// Only `text` is lowered, so `prefix` must be given in lower case. The size test comes first
// because std::equal would otherwise read past a shorter text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
               // std::tolower is undefined for negative values, which a plain char can hold for
               // bytes from 0x80 on.
               return std::tolower(static_cast<unsigned char>(c)) == lower;
           });
}

}  // namespace

bool IsDownloadAddress(std::string_view address) {
    std::string_view rest;
    if (IsMagnetLink(address)) {
        rest = address;
    } else if (StartsWithNoCase(address, "https://")) {
        rest = address.substr(8);
    } else if (StartsWithNoCase(address, "http://")) {
        rest = address.substr(7);
    } else {
        return false;
    }
    // A blank or a control character cannot stand in an address the engine is handed.
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return false;
    }
    if (IsMagnetLink(address)) {
        return true;  // the swarm has no host to name
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User information goes before the port is cut: "u:p@h:80" becomes "h:80" and then "h",
    // whereas cutting at the first colon would give "u".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    // An IPv6 host has colons of its own, so the brackets delimit it: "[::1]:80" gives "::1".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return !host.empty();
}

}  // namespace corvane
