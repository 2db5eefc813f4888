// The tracker of the loopback swarm: what BitTorrent clients announce to over HTTP (BEP 3 with
// the compact peer lists of BEP 23), with bencoded replies.

#include <arpa/inet.h>
#include <httplib.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "tools/mock_services/mock_services.h"

namespace corvane::mock {
namespace {

// Gives -1 for a character that is no hexadecimal digit; PercentDecoded relies on that to tell an
// escape from a plain percent sign.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which bytes above 0x7F have where char is signed.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A query value with its %XX escapes as bytes: the info hash is 20 raw bytes.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hexadecimal digits after the sign, so "%4A" becomes the byte 4 * 16
        // + 10 = 74, while a cut-off "%4" or a malformed "%zz" is copied as it stands. A plus sign
        // is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The raw value of `key` in the request's query, "" when absent.
std::string QueryValue(const httplib::Request& request, const std::string& key) {
    // Searching the raw target keeps the value's escapes intact; the caller decodes them where it
    // needs bytes.
    const std::string::size_type mark = request.target.find('?');
    if (mark == std::string::npos) {
        return {};
    }
    const std::string query = request.target.substr(mark + 1);
    std::string::size_type at = 0;
    // The bound includes the end of the string, where an empty last pair is looked at; the step
    // past it then ends the loop.
    while (at <= query.size()) {
        std::string::size_type end = query.find('&', at);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(at, end - at);
        const std::string::size_type equals = pair.find('=');
        // Without an equals sign substr takes the whole pair as the key, and the value is "". The
        // first match wins.
        if (pair.substr(0, equals) == key) {
            return equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        }
        at = end + 1;
    }
    return {};
}

// The prefix counts bytes, so binary data with zero bytes passes through whole: "abc" becomes
// "3:abc".
std::string Bencoded(const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + bytes;
}

std::string Failure(const std::string& reason) {
    return "d14:failure reason" + Bencoded(reason) + "e";
}

}  // namespace

std::string MockServices::TrackerAddress() const {
    return Origin() + "/announce";
}

// Packs each pair of digits into one byte to match the raw keys of swarms_. An unknown torrent
// counts 0, and find() adds no entry for it.
int MockServices::TrackerPeers(const std::string& infoHashHex) const {
    std::string hash;
    for (std::size_t i = 0; i + 1 < infoHashHex.size(); i += 2) {
        hash += static_cast<char>(HexValue(infoHashHex[i]) * 16 + HexValue(infoHashHex[i + 1]));
    }
    std::lock_guard lock(mutex_);
    const auto swarm = swarms_.find(hash);
    return swarm == swarms_.end() ? 0 : static_cast<int>(swarm->second.size());
}

void MockServices::AddTrackerRoutes() {
    server_->Get("/announce", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string hash = PercentDecoded(QueryValue(request, "info_hash"));
        const std::string portText = QueryValue(request, "port");
        const long port = portText.empty() ? 0 : std::strtol(portText.c_str(), nullptr, 10);
        in_addr address{};
        // A missing or non-numeric port has become 0 and is refused here. The refusal is a
        // bencoded reply, with no HTTP error status set.
        if (hash.size() != 20 || port <= 0 || port > 65535 ||
            inet_pton(AF_INET, request.remote_addr.c_str(), &address) != 1) {
            response.set_content(Failure("bad announce"), "text/plain");
            return;
        }
        const std::uint16_t networkPort = htons(static_cast<std::uint16_t>(port));
        std::string peer(reinterpret_cast<const char*>(&address), 4);
        peer.append(reinterpret_cast<const char*>(&networkPort), 2);
        std::string others;
        {
            std::lock_guard lock(mutex_);
            // The first announce creates the swarm. Being a set, it keeps one entry for a peer
            // that announces repeatedly.
            std::set<std::string>& swarm = swarms_[hash];
            if (QueryValue(request, "event") == "stopped") {
                swarm.erase(peer);
            } else {
                swarm.insert(peer);
                for (const std::string& other : swarm) {
                    if (other != peer) {
                        // Entries are 6 bytes each, so they need no separator: two other peers
                        // make a string of 12 bytes.
                        others += other;
                    }
                }
            }
        }
        // A short interval: a client that came before the seeder learns of it soon.
        response.set_content("d8:intervali2e12:min intervali1e5:peers" + Bencoded(others) + "e",
                             "text/plain");
    });
}

}  // namespace corvane::mock
