#pragma once

// Making a .torrent for a package, so that an engine can seed it and a magnet link names it:
// a bencode writer and the SHA-1 piece hashes over the files, read from disk in order.

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::torrent {

// One file of a torrent: the file on disk whose bytes it holds, and the path the torrent gives
// it (one element per directory level; taken as given, so tests can make hostile ones).
struct Entry {
    std::string source;
    std::vector<std::string> path;
};

struct Torrent {
    std::string bytes;        // the .torrent file, bencoded
    std::string infoHashHex;  // SHA-1 of the bencoded info dictionary, 40 lower-case digits
};

// A single-file torrent of `source` named `name`, or (with `entries`) a multi-file one whose
// top directory is `name`. `announce` is the tracker's address. Empty bytes when a file
// cannot be read.
Torrent MakeSingleFileTorrent(const std::string& source, const std::string& name,
                              const std::string& announce, std::uint32_t pieceLength = 1 << 18);
Torrent MakeMultiFileTorrent(const std::vector<Entry>& entries, const std::string& name,
                             const std::string& announce, std::uint32_t pieceLength = 1 << 18);

// "magnet:?xt=urn:btih:" + the info hash: no name, no tracker, so that every announce address
// comes from elsewhere (the engine's configuration, the publisher's document).
std::string MagnetLink(const Torrent& torrent);

}  // namespace corvane::torrent
