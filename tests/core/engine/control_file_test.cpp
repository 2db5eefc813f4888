// The engine's control file: reading a whole one, refusing a torn one, and putting the last
// whole one back where the engine left an empty file on a full disk.

#include "core/engine/control_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/text/encoding.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

std::string BigEndian(std::uint64_t value, int width) {
    std::string bytes;
    for (int i = width - 1; i >= 0; --i) {
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    }
    return bytes;
}

struct InFlight {
    std::uint32_t index;
    std::string blocks;
};

// A control file as the engine writes it (version 1, no info hash).
std::string ControlBytes(std::uint32_t pieceLength, std::uint64_t total,
                         const std::string& bitfield, const std::vector<InFlight>& inFlight = {}) {
    std::string bytes = BigEndian(1, 2) + BigEndian(0, 4) + BigEndian(0, 4) +
                        BigEndian(pieceLength, 4) + BigEndian(total, 8) + BigEndian(0, 8) +
                        BigEndian(bitfield.size(), 4) + bitfield + BigEndian(inFlight.size(), 4);
    for (const InFlight& piece : inFlight) {
        bytes += BigEndian(piece.index, 4) + BigEndian(pieceLength, 4) +
                 BigEndian(piece.blocks.size(), 4) + piece.blocks;
    }
    return bytes;
}

// Five pieces of 1 MiB, the last one short; pieces 0, 2 and 3 complete, piece 1 in flight.
const std::uint64_t kTotal = 4 * 1048576 + 1000;
const std::string kWhole = ControlBytes(1048576, kTotal, "\xB0", {{1, std::string(8, '\xF0')}});

TEST(ControlRecord, WholeFilesOnly) {
    auto record = ReadControlRecord(kWhole);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->pieceLength, 1048576u);
    EXPECT_EQ(record->totalLength, kTotal);
    EXPECT_EQ(record->bitfield, "\xB0");

    // Every torn file the engine could leave, down to the empty one, is refused.
    for (std::size_t size = 0; size < kWhole.size(); ++size) {
        EXPECT_FALSE(ReadControlRecord(kWhole.substr(0, size))) << size;
    }
    const std::pair<const char*, std::string> refused[] = {
        {"a byte too many", kWhole + "x"},
        {"another version", BigEndian(0, 2) + kWhole.substr(2)},
        {"a bitfield of the wrong length",
         ControlBytes(1048576, kTotal, std::string("\xB0\x00", 2))},
        {"a piece in flight past the end", ControlBytes(1048576, kTotal, "\xB0", {{5, "\xF0"}})},
        {"pieces of no length", ControlBytes(0, kTotal, "\xB0")},
    };
    for (const auto& [name, bytes] : refused) {
        EXPECT_FALSE(ReadControlRecord(bytes)) << name;
    }
}

// Something else under the control file's name is no control file, and is never waited on.
TEST(ControlRecord, AControlFileThatIsNoFileIsNone) {
    test::TempDir dir;
    const std::string package = dir.File("game.7z");
    ASSERT_EQ(mkfifo((package + ".aria2").c_str(), 0600), 0);
    EXPECT_FALSE(ReadControlFile(Utf8ToGbk(package)).has_value());
}

TEST(ControlRecord, PiecesInFlightDroppedAndIncompleteRanges) {
    const ControlRecord record = *ReadControlRecord(kWhole);
    const Bytes settled = WithoutPiecesInFlight(kWhole, record);
    EXPECT_EQ(settled, ControlBytes(1048576, kTotal, "\xB0"));
    ASSERT_TRUE(ReadControlRecord(settled));

    // Piece 1 alone, then piece 4 (the short last one).
    const std::vector<FileRange> ranges = IncompleteRanges(record);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].offset, 1048576u);
    EXPECT_EQ(ranges[0].length, 1048576u);
    EXPECT_EQ(ranges[1].offset, 4u * 1048576);
    EXPECT_EQ(ranges[1].length, 1000u);

    // Neighbours are joined; a complete download has none.
    auto none =
        IncompleteRanges(*ReadControlRecord(ControlBytes(1048576, kTotal, std::string(1, '\0'))));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].length, kTotal);
    EXPECT_TRUE(
        IncompleteRanges(*ReadControlRecord(ControlBytes(1048576, kTotal, "\xF8"))).empty());
}

class ControlFileKeeperTest : public testing::Test {
  protected:
    void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    Text Gbk(const std::filesystem::path& path) { return Utf8ToGbk(path.string()); }
};

TEST_F(ControlFileKeeperTest, PutsTheLastWholeOneBack) {
    test::TempDir dir;
    const auto package = dir.path() / "客户端.7z";
    const auto control = dir.path() / "客户端.7z.aria2";
    WriteFile(package, std::string(kTotal, 'p'));
    WriteFile(control, kWhole);
    ControlFileKeeper keeper;
    keeper.Remember(Gbk(package));

    // A torn save later does not replace what is kept.
    WriteFile(control, kWhole.substr(0, 20));
    keeper.Remember(Gbk(package));
    WriteFile(control, "");
    ASSERT_TRUE(keeper.Restore(Gbk(package)));
    EXPECT_EQ(test::ReadFile(control), kWhole);

    // A whole file on disk is left as it is, and a missing one is written back.
    const std::string newer = ControlBytes(1048576, kTotal, "\xF0");
    WriteFile(control, newer);
    EXPECT_TRUE(keeper.Restore(Gbk(package)));
    EXPECT_EQ(test::ReadFile(control), newer);
    std::filesystem::remove(control);
    EXPECT_TRUE(keeper.Restore(Gbk(package)));
    EXPECT_EQ(test::ReadFile(control), kWhole);

    // Nothing is written for another package, nor without the package itself.
    std::filesystem::remove(control);
    EXPECT_FALSE(keeper.Restore(Gbk(dir.path() / "other.7z")));
    std::filesystem::remove(package);
    EXPECT_FALSE(keeper.Restore(Gbk(package)));
    EXPECT_FALSE(std::filesystem::exists(control));
}

// On a full disk the room comes from the package's pieces that the kept file does not count
// as complete; the complete ones keep their bytes.
TEST_F(ControlFileKeeperTest, MakesRoomOnAFullDisk) {
    test::SmallDisk disk(8);
    if (!disk.Ready()) {
        GTEST_SKIP() << disk.Why();
    }
    const auto package = disk.path() / "客户端.7z";
    const auto control = disk.path() / "客户端.7z.aria2";
    WriteFile(package, std::string(kTotal, 'p'));
    WriteFile(control, kWhole);
    ControlFileKeeper keeper;
    keeper.Remember(Gbk(package));
    WriteFile(control, "");  // as the engine leaves it
    disk.Fill("filler");
    ASSERT_LT(disk.FreeBytes(), 4096u);

    ASSERT_TRUE(keeper.Restore(Gbk(package)));
    EXPECT_EQ(test::ReadFile(control), ControlBytes(1048576, kTotal, "\xB0"));
    const std::string bytes = test::ReadFile(package);
    ASSERT_EQ(bytes.size(), kTotal);
    for (std::uint64_t piece : {0, 2, 3}) {
        EXPECT_EQ(bytes.substr(piece * 1048576, 1048576), std::string(1048576, 'p')) << piece;
    }
    EXPECT_EQ(bytes.substr(1048576, 1048576), std::string(1048576, '\0'));
}

}  // namespace
}  // namespace corvane
