#include "bench/wholejob/packages.h"

#include <cstdio>
#include <fstream>

#include "bench/child_watch.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

struct Recipe {
    const char* name;
    std::vector<std::string> switches;  // for 7zz a, before the archive's name
    int blocks;                         // that `7zz l -slt` must report; 0: not a 7z
};

// Level 5 (7-Zip's default) throughout. The one block is one solid folder without a size
// limit, no separate folder for executables, one LZMA2 stream from one thread: nothing in it
// can be decoded in parallel. The several blocks are solid folders of 64 MiB.
const Recipe kRecipes[] = {
    {"one-block.7z", {"-t7z", "-mx=5", "-mf=off", "-ms=on", "-ms=1000g", "-mmt=1"}, 1},
    {"several-blocks.7z", {"-t7z", "-mx=5", "-ms=64m", "-mmt=2"}, 0},
    {"package.zip", {"-tzip", "-mx=5", "-mmt=2"}, 0},
};

// 7zz's count of blocks in the archive, or -1.
int BlockCount(const fs::path& archive) {
    Child child;
    ChildSpec spec;
    spec.argv = {"7zz", "l", "-slt", archive.string()};
    spec.captureOut = true;
    if (!child.Start(spec)) {
        return -1;
    }
    const ChildResult result = child.WaitForExit(std::chrono::minutes(2));
    for (const Line& line : result.lines) {
        if (line.text.rfind("Blocks = ", 0) == 0) {
            return std::atoi(line.text.c_str() + 9);
        }
    }
    return -1;
}

}  // namespace

bool PreparePackages(const fs::path& cache, std::uint64_t mib, std::uint64_t seed,
                     const std::string& launcher, PackageSet& set, std::string& error) {
    const fs::path dir = cache / ("size" + std::to_string(mib) + "-seed" + std::to_string(seed));
    const fs::path complete = dir / "complete";
    set.tree = dir / "tree";
    std::error_code ec;
    if (!fs::exists(complete, ec)) {
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        // Four parts in three shrink about four times: each package comes to about `mib`.
        const std::uint64_t treeBytes = (mib << 20) * 4 / 3;
        std::printf("making the game tree (%llu MiB) in %s\n",
                    static_cast<unsigned long long>(treeBytes >> 20), set.tree.c_str());
        std::fflush(stdout);
        if (!MakeGameTree(set.tree, treeBytes, seed, launcher)) {
            error = "cannot write the game tree in " + set.tree.string();
            return false;
        }
        for (const Recipe& recipe : kRecipes) {
            ChildSpec spec;
            spec.argv = {"7zz", "a", "-bd"};
            spec.argv.insert(spec.argv.end(), recipe.switches.begin(), recipe.switches.end());
            spec.argv.push_back((dir / recipe.name).string());
            spec.argv.push_back(".");
            spec.directory = set.tree;
            spec.errorFile = dir / "7zz-errors.txt";
            std::printf("packing %s ... ", recipe.name);
            std::fflush(stdout);
            const double seconds = RunTimed(spec, std::chrono::hours(2));
            if (seconds < 0) {
                error = std::string("7zz could not make ") + recipe.name + " (" +
                        spec.errorFile.string() + ")";
                return false;
            }
            std::printf("%.0f s\n", seconds);
            if (recipe.blocks > 0 && BlockCount(dir / recipe.name) != recipe.blocks) {
                error = std::string(recipe.name) + " does not have " +
                        std::to_string(recipe.blocks) + " block(s)";
                return false;
            }
        }
        std::ofstream(complete) << "made from seed " << seed << "\n";
    }
    set.summary = SummarizeTree(set.tree);
    set.packages.clear();
    for (const Recipe& recipe : kRecipes) {
        Package package{recipe.name, dir / recipe.name, fs::file_size(dir / recipe.name, ec)};
        if (ec) {
            error = "the cache lacks " + package.path.string();
            return false;
        }
        set.packages.push_back(package);
    }
    return true;
}

}  // namespace corvane::bench
