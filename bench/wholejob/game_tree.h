#pragma once

// A tree of files shaped like a game client, the same for the same seed: a few large packed
// data files and many medium assets that no archiver can shrink (already compressed), tables
// and text that shrink well, and thousands of small configuration and script files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace corvane::bench {

struct TreeSummary {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    // Each file's size by its path relative to the tree's root.
    std::map<std::string, std::uint64_t> sizes;
};

// Writes about `bytes` bytes of files under `root` (created), the program the document names
// (`launcher`, a shell script that only exits) among them. False when a file cannot be written.
bool MakeGameTree(const std::filesystem::path& root, std::uint64_t bytes, std::uint64_t seed,
                  const std::string& launcher);

// The regular files under `root`; symbolic links count as files of their own size.
TreeSummary SummarizeTree(const std::filesystem::path& root);

// "" when the trees hold the same paths with the same sizes, else the first difference.
std::string CompareTrees(const TreeSummary& want, const TreeSummary& got);

}  // namespace corvane::bench
