#pragma once

// A game's files as the update tests make, install and compare them.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace corvane::test {

// `size` bytes that do not compress, the same for the same `seed`: an archive's entries keep
// the sizes the tests plan with.
std::string RandomBytes(std::size_t size, unsigned seed);

// Writes `bytes` to `root`/`name`, making the folders on the way.
void PutFile(const std::filesystem::path& root, const std::string& name, const std::string& bytes);

// The game's files below `root` by relative path, with their bytes: the program's own folder
// (.corvane) and the user's saves (saves/) left out.
std::map<std::string, std::string> GameTree(const std::filesystem::path& root);

// Expects the same names, then the same bytes file by file, naming each file that differs: a
// printed difference of two whole trees of large files would fill the memory.
void ExpectSameTree(const std::map<std::string, std::string>& actual,
                    const std::map<std::string, std::string>& expected);

}  // namespace corvane::test
