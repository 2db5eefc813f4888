/*
 * Builds a bencoded .torrent in memory and derives its info hash. Small encoders turn text,
 * numbers, lists and dictionaries into strings, and a larger value is made by joining already
 * encoded parts. Both public makers take file sizes, have PieceHashes read the same files, and
 * hand an info dictionary to Finish. A failed size query or open gives an empty Torrent. Sizes and
 * hashes come from separate looks at the disk, so the files must not change during a call.
 */
#include "tools/make_torrent/torrent.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace corvane::torrent {
namespace {

// The prefix counts bytes, not characters, so "abc" gives "3:abc" and raw digests with zero bytes
// pass through whole.
std::string Text(const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + bytes;
}

std::string Integer(std::uint64_t value) {
    return "i" + std::to_string(value) + "e";
}

// Encodes text items only, which is why MakeMultiFileTorrent writes the "l" and "e" around its
// dictionaries itself.
std::string List(const std::vector<std::string>& items) {
    std::string out = "l";
    for (const std::string& item : items) {
        out += Text(item);
    }
    return out + "e";
}

// A dictionary's members are written in the byte order of their keys, as bencoding requires.
std::string Dictionary(const std::map<std::string, std::string>& encodedMembers) {
    std::string out = "d";
    for (const auto& [key, value] : encodedMembers) {
        // Keys are encoded here, but values must arrive already encoded.
        out += Text(key) + value;
    }
    return out + "e";
}

// Returns the raw 20 digest bytes, as "pieces" needs; Hex makes the readable form.
std::string Sha1(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps the shift within 0 to 15 for bytes above 127; 0xAF gives "af".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The piece hashes over the files' bytes taken as one stream; false when one cannot be read.
bool PieceHashes(const std::vector<std::string>& sources, std::uint32_t pieceLength,
                 std::string* pieces) {
    // Lives outside the file loop so a piece can span files. With a piece length of 4 and files of
    // 3 and 6 bytes, the pieces hold 3+1, 4 and 1 bytes, giving three hashes.
    std::string piece;
    piece.reserve(pieceLength);
    std::vector<char> buffer(1 << 16);
    for (const std::string& source : sources) {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            return false;
        }
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // The last read is usually short and ends the loop, yet its bytes still count, so
            // gcount is used before the stream is tested again.
            std::size_t got = static_cast<std::size_t>(in.gcount());
            const char* at = buffer.data();
            while (got > 0) {
                const std::size_t take = std::min<std::size_t>(got, pieceLength - piece.size());
                piece.append(at, take);
                at += take;
                got -= take;
                if (piece.size() == pieceLength) {
                    *pieces += Sha1(piece);
                    piece.clear();
                }
            }
        }
    }
    // The remainder is hashed unpadded; nothing is added when the total is an exact multiple of
    // the piece length.
    if (!piece.empty()) {
        *pieces += Sha1(piece);
    }
    return true;
}

Torrent Finish(std::map<std::string, std::string> info, const std::string& announce) {
    // Encoded once and used for both the file and the hash, so the two cannot differ. The announce
    // address lies outside it and does not affect the hash.
    const std::string encodedInfo = Dictionary(info);
    return {Dictionary({{"announce", Text(announce)}, {"info", encodedInfo}}),
            Hex(Sha1(encodedInfo))};
}

}  // namespace

Torrent MakeSingleFileTorrent(const std::string& source, const std::string& name,
                              const std::string& announce, std::uint32_t pieceLength) {
    std::error_code error;
    const std::uintmax_t length = std::filesystem::file_size(source, error);
    std::string pieces;
    if (error || !PieceHashes({source}, pieceLength, &pieces)) {
        return {};
    }
    return Finish({{"length", Integer(length)},
                   {"name", Text(name)},
                   {"piece length", Integer(pieceLength)},
                   {"pieces", Text(pieces)}},
                  announce);
}

Torrent MakeMultiFileTorrent(const std::vector<Entry>& entries, const std::string& name,
                             const std::string& announce, std::uint32_t pieceLength) {
    std::vector<std::string> sources;
    std::string files = "l";
    for (const Entry& entry : entries) {
        std::error_code error;
        const std::uintmax_t length = std::filesystem::file_size(entry.source, error);
        if (error) {
            return {};
        }
        // Sources and file records grow in the same order, because the piece hashes cover the
        // files in the order the list names them.
        sources.push_back(entry.source);
        // A 5-byte file at a/b becomes "d6:lengthi5e4:pathl1:a1:bee".
        files += Dictionary({{"length", Integer(length)}, {"path", List(entry.path)}});
    }
    files += "e";
    std::string pieces;
    if (!PieceHashes(sources, pieceLength, &pieces)) {
        return {};
    }
    return Finish({{"files", files},
                   {"name", Text(name)},
                   {"piece length", Integer(pieceLength)},
                   {"pieces", Text(pieces)}},
                  announce);
}

std::string MagnetLink(const Torrent& torrent) {
    return "magnet:?xt=urn:btih:" + torrent.infoHashHex;
}

}  // namespace corvane::torrent
