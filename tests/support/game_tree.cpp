/*
 * Makes repeatable file contents, writes them to disk, and reads a tree back into a map from
 * relative path to bytes, by which two trees are compared.
 */
#include "tests/support/game_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace corvane::test {

namespace fs = std::filesystem;

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Seed 0 starts at 1: from a state of zero the shifts and xors below would yield only zeros.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

void PutFile(const fs::path& root, const std::string& name, const std::string& bytes) {
    fs::create_directories((root / name).parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // this returns. An existing file is replaced.
    std::ofstream(root / name, std::ios::binary) << bytes;
}

std::map<std::string, std::string> GameTree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        // Tests the start of the relative path, so what lies deeper in those folders is left out
        // too.
        if (!relative.starts_with(".corvane") && !relative.starts_with("saves") &&
            entry.is_regular_file()) {
            tree[relative] = ReadFile(entry.path());
        }
    }
    return tree;
}

void ExpectSameTree(const std::map<std::string, std::string>& actual,
                    const std::map<std::string, std::string>& expected) {
    std::vector<std::string> actualNames, expectedNames;
    for (const auto& [name, bytes] : actual) {
        actualNames.push_back(name);
    }
    for (const auto& [name, bytes] : expected) {
        expectedNames.push_back(name);
    }
    EXPECT_EQ(actualNames, expectedNames);
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        // A name missing from actual was already reported by the comparison of names, so it passes
        // here.
        EXPECT_TRUE(found == actual.end() || found->second == bytes) << name << " differs";
    }
}

}  // namespace corvane::test
