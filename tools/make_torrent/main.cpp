// corvane-make-torrent FILE ANNOUNCE OUT [NAME]: writes a single-file torrent of FILE (named
// NAME, by default FILE's own name) announcing to ANNOUNCE into OUT, and prints its magnet
// link. Publishers seed the torrent and put the link in their document.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/make_torrent/torrent.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: corvane-make-torrent FILE ANNOUNCE OUT.torrent [NAME]\n");
        return 2;
    }
    const std::string source = argv[1];
    const std::string name =
        argc == 5 ? argv[4] : std::filesystem::path(source).filename().string();
    const corvane::torrent::Torrent torrent =
        corvane::torrent::MakeSingleFileTorrent(source, name, argv[2]);
    if (torrent.bytes.empty()) {
        std::fprintf(stderr, "corvane-make-torrent: cannot read %s\n", source.c_str());
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(torrent.bytes.data(), static_cast<std::streamsize>(torrent.bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "corvane-make-torrent: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("%s\n", corvane::torrent::MagnetLink(torrent).c_str());
    return 0;
}
