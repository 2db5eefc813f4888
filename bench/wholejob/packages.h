#pragma once

// The packages the whole-job benchmark serves, made once into a cache directory from one game
// tree: a 7z of one block (one LZMA2 stream, which only one core can decode), a 7z of several
// blocks, and a zip. A cache that holds them complete is used as it is.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/wholejob/game_tree.h"

namespace corvane::bench {

struct Package {
    std::string name;  // also its address on the server: "/" + name
    std::filesystem::path path;
    std::uint64_t bytes = 0;
};

struct PackageSet {
    std::filesystem::path tree;  // what every package holds
    TreeSummary summary;
    std::vector<Package> packages;
};

// The set for about `mib` MiB a package and `seed`, under `cache`/<size and seed>/; made when
// missing. `launcher` is the program inside, as the document names it. False (with `error`)
// when a file or an archive cannot be made.
bool PreparePackages(const std::filesystem::path& cache, std::uint64_t mib, std::uint64_t seed,
                     const std::string& launcher, PackageSet& set, std::string& error);

}  // namespace corvane::bench
