/*
 * Generates a directory tree of pseudo-random files and checks two trees against each other by
 * path and size. One generator, seeded once, is passed by reference through the file writers, so a
 * file's content depends on the draws made before it, and changing the order of the loops or the
 * number of draws changes the tree for a given seed. MakeGameTree chooses paths, sizes and a fill
 * function, and WriteFile calls that function chunk by chunk. SummarizeTree reads back metadata
 * alone, so CompareTrees says nothing about file contents.
 */
#include "bench/wholejob/game_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

// splitmix64 seeds xoshiro256**: fast, and its output is as good as incompressible.
class Random {
  public:
    // The four words come from four different inputs to a one-to-one mixing step, so at most one
    // of them can be zero. The generator needs this: from an all-zero state it would return zero
    // forever.
    explicit Random(std::uint64_t seed) {
        for (auto& word : s_) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }
    std::uint64_t Next() {
        const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
        // Taken before s_[1] changes below; the state updates depend on this order.
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = Rotl(s_[3], 45);
        return result;
    }
    // In [0, n).
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }

  private:
    // k must stay between 1 and 63, since a shift by 64 is undefined; the callers pass 7 and 45.
    static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// Words of a game's tables, scripts and texts; drawn at random they shrink about as such
// files do.
constexpr const char* kWords[] = {
    "item",  "weapon", "armor",  "quest",   "npc",    "dialog",   "level",  "damage",
    "speed", "health", "mana",   "skill",   "effect", "sound",    "music",  "texture",
    "model", "anim",   "idle",   "attack",  "defend", "spawn",    "zone",   "map",
    "true",  "false",  "null",   "return",  "local",  "function", "end",    "if",
    "then",  "else",   "for",    "in",      "pairs",  "self",     "player", "enemy",
    "gold",  "silver", "reward", "chapter", "scene",  "camera",   "light",  "shadow"};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

using Fill = void (*)(Random&, std::string&, std::uint64_t);

void FillRandom(Random& random, std::string& out, std::uint64_t bytes) {
    const std::size_t from = out.size();
    out.resize(from + bytes);
    for (std::size_t i = from; i < out.size(); i += 8) {
        const std::uint64_t value = random.Next();
        // The last draw may be used in part: 20 bytes take three draws, and the third copies only
        // 4 bytes.
        std::memcpy(out.data() + i, &value, std::min<std::size_t>(8, out.size() - i));
    }
}

void FillText(Random& random, std::string& out, std::uint64_t bytes) {
    const std::size_t end = out.size() + bytes;
    while (out.size() < end) {
        const std::uint64_t r = random.Next();
        out += kWords[r % kWordCount];
        // The test for 9 comes first, so a shifted value of 45, divisible by both, gives a line
        // break and not an equals sign.
        out += (r >> 8) % 9 == 0 ? "\n" : (r >> 8) % 5 == 0 ? " = " : " ";
        if ((r >> 16) % 7 == 0) {
            out += std::to_string((r >> 24) % 10000);
            out += "\n";
        }
    }
    // The last word or number usually runs past the end. WriteFile writes exactly the count it
    // asked for, so the surplus is cut, even in the middle of a word.
    out.resize(end);
}

// Rows look like "0,item_12,345,7.0", with the fields taken from different bits of one draw.
// Numbering starts at 0 on each call, so a file longer than one chunk starts again at row 0 in its
// next chunk.
void FillTable(Random& random, std::string& out, std::uint64_t bytes) {
    const std::size_t end = out.size() + bytes;
    for (std::uint64_t row = 0; out.size() < end; ++row) {
        const std::uint64_t r = random.Next();
        out += std::to_string(row) + "," + kWords[r % kWordCount] + "_" +
               std::to_string((r >> 8) % 500) + "," + std::to_string((r >> 20) % 100000) + "," +
               std::to_string((r >> 40) % 1000) + ".0\n";
    }
    out.resize(end);
}

// Vertex-like data: small steps between neighbouring numbers, half of each word noise.
void FillMesh(Random& random, std::string& out, std::uint64_t bytes) {
    const std::size_t from = out.size();
    out.resize(from + bytes);
    std::uint32_t value = 0;
    // Up to three bytes at the end that do not fill a word keep the zeros from resize.
    for (std::size_t i = from; i + 4 <= out.size(); i += 4) {
        value += static_cast<std::uint32_t>(random.Below(64));
        // Only the low 16 bits of value survive the shift, so the upper half wraps round after
        // 65535. A value of 70 with noise 5 gives 0x00460005.
        const std::uint32_t word = (value << 16) | static_cast<std::uint32_t>(random.Below(256));
        std::memcpy(out.data() + i, &word, 4);
    }
}

// Chunks of at most 8 MiB bound the memory used, whatever the file's size. Zero bytes still create
// an empty file.
bool WriteFile(const fs::path& path, Random& random, Fill fill, std::uint64_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk;
    for (std::uint64_t written = 0; written < bytes && out;) {
        const std::uint64_t n = std::min<std::uint64_t>(8 << 20, bytes - written);
        chunk.clear();
        fill(random, chunk, n);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    // Data may still sit in the stream's buffer, so a full disk may show only at this flush.
    return static_cast<bool>(out.flush());
}

}  // namespace

bool MakeGameTree(const fs::path& root, std::uint64_t bytes, std::uint64_t seed,
                  const std::string& launcher) {
    Random random(seed);
    const std::uint64_t mib = 1 << 20;
    // Shares of the whole: 45 % large packs, 20 % medium assets (both incompressible), 15 %
    // tables, 10 % mesh-like data, 10 % small files.
    const std::uint64_t packs = bytes * 45 / 100, assets = bytes * 20 / 100;
    const std::uint64_t tables = bytes * 15 / 100, meshes = bytes * 10 / 100;
    // Takes what the rounded-down divisions leave: of 1001 bytes the others get 450, 200, 150 and
    // 100, and this gets 101.
    const std::uint64_t small = bytes - packs - assets - tables - meshes;
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        ok = WriteFile(root / "data" / ("pack" + std::to_string(i) + ".pak"), random, FillRandom,
                       packs / 3);
    }
    // Files of about 4 MiB, but at least 8 of them: 273 MiB of assets make 68 files, while 16 MiB
    // make 8 files of 2 MiB.
    const std::uint64_t assetCount = std::max<std::uint64_t>(8, assets / (4 * mib));
    for (std::uint64_t i = 0; i < assetCount && ok; ++i) {
        const char* kind = i % 3 == 0 ? ".ogg" : ".dds";
        ok = WriteFile(
            root / "assets" / ("a" + std::to_string(i % 7)) / ("asset" + std::to_string(i) + kind),
            random, FillRandom, assets / assetCount);
    }
    const std::uint64_t tableCount = std::max<std::uint64_t>(4, tables / (8 * mib));
    for (std::uint64_t i = 0; i < tableCount && ok; ++i) {
        ok = WriteFile(root / "tables" / ("table" + std::to_string(i) + ".csv"), random, FillTable,
                       tables / tableCount);
    }
    const std::uint64_t meshCount = std::max<std::uint64_t>(4, meshes / (2 * mib));
    for (std::uint64_t i = 0; i < meshCount && ok; ++i) {
        ok = WriteFile(root / "models" / ("m" + std::to_string(i % 11)) /
                           ("mesh" + std::to_string(i) + ".bin"),
                       random, FillMesh, meshes / meshCount);
    }
    // Scripts, configuration and localisation: 1 to 31 KiB each.
    std::uint64_t smallWritten = 0;
    for (std::uint64_t i = 0; smallWritten < small && ok; ++i) {
        // The draw is 0 to 30, hence 1 to 31 KiB, and the last file is cut to what remains: with
        // 5000 bytes left, a draw of 6 asks for 7168 and gets 5000. The size is never zero here,
        // so the loop advances.
        const std::uint64_t size = std::min(small - smallWritten, (1 + random.Below(31)) << 10);
        const char* kind = i % 4 == 0 ? ".lua" : i % 4 == 1 ? ".cfg" : i % 4 == 2 ? ".txt" : ".xml";
        ok = WriteFile(
            root / "scripts" / ("d" + std::to_string(i % 64)) / ("file" + std::to_string(i) + kind),
            random, FillText, size);
        smallWritten += size;
    }
    if (ok) {
        const fs::path program = root / launcher;
        fs::create_directories(program.parent_path());
        // The temporary stream closes at the end of this statement, so the script is on its path
        // before chmod. Its 17 bytes come on top of the requested total.
        std::ofstream(program) << "#!/bin/sh\nexit 0\n";
        ok = ::chmod(program.c_str(), 0755) == 0;
    }
    return ok;
}

// A root that cannot be opened gives an empty summary, not an error. Directories are not recorded,
// so an empty one makes no difference to a comparison.
TreeSummary SummarizeTree(const fs::path& root) {
    TreeSummary summary;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        // The program keeps its record of what it installed beside the game's files.
        if (it.depth() == 0 && it->path().filename() == ".corvane") {
            // Skipping the entry alone would still walk into it. Only a .corvane directly under
            // the root is left out; a deeper one counts.
            it.disable_recursion_pending();
            continue;
        }
        if (ec || fs::is_directory(status)) {
            continue;
        }
        // lstat measures a link itself, not its target. If it fails, the file is still counted,
        // with size 0.
        struct stat info {};
        const std::uint64_t size =
            ::lstat(it->path().c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        summary.files++;
        summary.bytes += size;
        summary.sizes[fs::relative(it->path(), root, ec).string()] = size;
    }
    return summary;
}

// Paths are visited in the map's sorted order, and missing files or wrong sizes are reported
// before extra files.
std::string CompareTrees(const TreeSummary& want, const TreeSummary& got) {
    for (const auto& [path, size] : want.sizes) {
        const auto found = got.sizes.find(path);
        if (found == got.sizes.end()) {
            return path + " is missing";
        }
        if (found->second != size) {
            return path + " has " + std::to_string(found->second) + " bytes instead of " +
                   std::to_string(size);
        }
    }
    for (const auto& [path, size] : got.sizes) {
        if (want.sizes.count(path) == 0) {
            return path + " is there too (" + std::to_string(size) + " bytes)";
        }
    }
    // Both maps are equal by now, so this catches totals that disagree with them, as when two
    // entries were stored under one key.
    if (want.files != got.files || want.bytes != got.bytes) {
        return std::to_string(got.files) + " files of " + std::to_string(got.bytes) +
               " bytes instead of " + std::to_string(want.files) + " of " +
               std::to_string(want.bytes);
    }
    return "";
}

}  // namespace corvane::bench
