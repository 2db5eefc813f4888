/*
 * Serves one torrent's info dictionary to BitTorrent clients over loopback. The accept thread
 * gives each connection its own worker, which runs Serve: handshake, extended handshake, then
 * answers to requests for metadata pieces. Announce runs on the caller's thread and makes the
 * tracker list the port. mutex_ guards workers_ and connections_, while stopping_ and sent_ are
 * atomics read without it. Both loops poll with a short timeout so that they see stopping_ soon.
 */
#include "tests/support/metadata_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <curl/curl.h>

namespace corvane::test {
namespace {

constexpr int kPollMs = 50;
constexpr auto kConnectionLimit = std::chrono::seconds(30);
constexpr std::size_t kMetadataPiece = 16384;
constexpr char kExtended = 20;

// send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns a closed
// connection into a false result, where SIGPIPE would end the test program.
bool SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The casts keep the low byte of each shift: 300 becomes 00 00 01 2C.
std::string BigEndian32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// One message of the peer protocol: its length, then the bytes.
std::string Message(const std::string& body) {
    return BigEndian32(static_cast<std::uint32_t>(body.size())) + body;
}

// The integer after `key` ("11:ut_metadatai") in a bencoded text; -1 when there is none.
long long IntegerAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return -1;
    }
    long long value = -1;
    // When no number follows the key, sscanf leaves value at -1.
    std::sscanf(text.c_str() + at + key.size(), "%lld", &value);
    return value;
}

}  // namespace

std::string InfoDictionaryOf(const std::string& torrentBytes) {
    const std::size_t at = torrentBytes.find("4:info");
    if (at == std::string::npos || torrentBytes.size() < at + 7 || torrentBytes.back() != 'e') {
        return {};
    }
    // Skips the 6 characters of the key and drops the final e that closes the outer dictionary:
    // d4:infod1:ai1eee gives d1:ai1ee.
    return torrentBytes.substr(at + 6, torrentBytes.size() - at - 7);
}

MetadataPeer::MetadataPeer(std::string info, std::string infoHash)
    : info_(std::move(info)), infoHash_(std::move(infoHash)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listenFd_, 8) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listenFd_ >= 0) {
            close(listenFd_);
        }
        throw std::runtime_error("the metadata peer cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

MetadataPeer::~MetadataPeer() {
    stopping_ = true;
    // No worker is added once the accept thread has ended, so the lists used below are complete.
    acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        for (int fd : connections_) {
            // Wakes a worker that waits on the socket; Serve itself closes the descriptor.
            shutdown(fd, SHUT_RDWR);
        }
        workers.swap(workers_);
    }
    // Joined without the lock, which each worker needs for its last step in Serve.
    for (std::thread& worker : workers) {
        worker.join();
    }
    close(listenFd_);
}

bool MetadataPeer::Announce(const std::string& announceAddress) const {
    std::string hash;
    for (const unsigned char c : infoHash_) {
        char escaped[4];
        // Every byte is escaped, since the raw hash is not text. The 4 chars hold the percent
        // sign, two digits and the terminating zero, as in %0A.
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        hash += escaped;
    }
    const std::string address = announceAddress + "?info_hash=" + hash +
                                "&peer_id=-MP0001-000000000000&port=" + std::to_string(port_) +
                                "&uploaded=0&downloaded=0&left=0&compact=1&event=started";
    std::string reply;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return false;
    }
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // A tracker can report an error in a reply that arrives with CURLE_OK, so the reply must also
    // hold a peers key.
    return result == CURLE_OK && reply.find("peers") != std::string::npos;
}

void MetadataPeer::AcceptLoop() {
    while (!stopping_) {
        pollfd wait{listenFd_, POLLIN, 0};
        if (poll(&wait, 1, kPollMs) <= 0) {
            continue;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        // Serve's closing step takes the same lock, so it cannot look for fd before it is listed.
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void MetadataPeer::Serve(int fd) {
    const auto started = std::chrono::steady_clock::now();
    std::string in;
    bool greeted = false;
    long long theirMetadataId = -1;
    // The limit covers the whole life of the connection, not just the time it is idle.
    while (!stopping_ && std::chrono::steady_clock::now() - started < kConnectionLimit) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, kPollMs) <= 0) {
            continue;
        }
        char block[4096];
        const ssize_t n = recv(fd, block, sizeof block, 0);
        if (n <= 0) {
            break;
        }
        in.append(block, static_cast<std::size_t>(n));
        if (!greeted) {
            // The handshake: the protocol's name, 8 reserved bytes, the info hash, a peer id.
            if (in.size() < 68) {
                continue;
            }
            if (in.compare(28, 20, infoHash_) != 0) {
                break;
            }
            in.erase(0, 68);
            std::string reserved(8, '\0');
            reserved[5] = 0x10;  // the extension protocol
            const std::string handshake = std::string(1, 19) + "BitTorrent protocol" + reserved +
                                          infoHash_ + "-MP0001-000000000000";
            // Extension id 0 is the extended handshake. It says that ut_metadata messages to this
            // peer carry id 1, and how long the dictionary is.
            const std::string extended = std::string(1, kExtended) + std::string(1, 0) +
                                         "d1:md11:ut_metadatai1ee13:metadata_sizei" +
                                         std::to_string(info_.size()) + "ee";
            if (!SendAll(fd, handshake + Message(extended))) {
                break;
            }
            greeted = true;
        }
        while (in.size() >= 4) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
            const std::size_t length = (std::size_t{bytes[0]} << 24) |
                                       (std::size_t{bytes[1]} << 16) |
                                       (std::size_t{bytes[2]} << 8) | bytes[3];
            // The rest of the message comes with a later recv; in keeps the part received so far.
            if (in.size() < 4 + length) {
                break;
            }
            const std::string body = in.substr(4, length);
            in.erase(0, 4 + length);
            if (body.size() < 2 || body[0] != kExtended) {
                continue;  // keep-alives, interest, bitfields: nothing to answer
            }
            const std::string payload = body.substr(2);
            if (body[1] == 0) {
                // Replies must carry the id that the other side chose, so requests before its
                // extended handshake get no answer.
                theirMetadataId = IntegerAfter(payload, "11:ut_metadatai");
                continue;
            }
            const long long piece = IntegerAfter(payload, "5:piecei");
            // msg_type 0 is a request. With 20000 bytes of metadata, piece 1 starts at 16384 and
            // holds 3616 bytes; piece 2 would start at 32768 and is ignored.
            if (theirMetadataId <= 0 || IntegerAfter(payload, "8:msg_typei") != 0 || piece < 0 ||
                static_cast<std::size_t>(piece) * kMetadataPiece >= info_.size()) {
                continue;
            }
            const std::string data =
                info_.substr(static_cast<std::size_t>(piece) * kMetadataPiece, kMetadataPiece);
            const std::string reply =
                std::string(1, kExtended) + std::string(1, static_cast<char>(theirMetadataId)) +
                "d8:msg_typei1e5:piecei" + std::to_string(piece) + "e10:total_sizei" +
                std::to_string(info_.size()) + "ee" + data;
            if (!SendAll(fd, Message(reply))) {
                break;
            }
            // Sending the last piece counts as one whole transfer.
            if ((static_cast<std::size_t>(piece) + 1) * kMetadataPiece >= info_.size()) {
                ++sent_;
            }
        }
    }
    std::lock_guard lock(mutex_);
    // Closed and unlisted under one lock, so the destructor cannot shut down a number that the
    // system has given to another socket.
    close(fd);
    std::erase(connections_, fd);
}

}  // namespace corvane::test
