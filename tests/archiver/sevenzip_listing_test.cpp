// The reading of 7-Zip's "l -slt -ba" listing, which both the extraction's stream path and the
// program's updates trust for names, sizes, CRCs and blocks: each listing below is read and
// every field of every entry compared.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "archiver/sevenzip_listing.h"

namespace corvane::archiver {
namespace {

// The fields an entry should come out with (the time is checked apart).
struct Expected {
    // The defaults below are expectations too: a field that a case leaves alone must come out of
    // the parser with exactly this value.
    std::string path;
    std::uint64_t size = 0;
    bool isDir = false;
    bool isLink = false;
    // The first letter of the Unix attribute string, or 0 when the listing gives Windows
    // attributes only.
    char unixType = 0;
    // Permission bits alone; the file type is not included.
    mode_t mode = 0;
    bool hasCrc = false;
    std::uint32_t crc = 0;
    // -1 stands for no block, as for a folder whose Block value is empty. A number too large to
    // hold comes out as -2.
    int block = -1;
    // Tells a listed size from an empty value: "Packed Size = " with nothing after it leaves this
    // false.
    bool hasPackedSize = false;
    std::uint64_t packedSize = 0;
    bool encrypted = false;
    // Marks an entry with a malformed number. The entry is still returned, with whatever could be
    // read of it.
    bool unreadable = false;
};

struct ListingCase {
    const char* name;
    std::string listing;
    std::vector<Expected> entries;
};

// Describes a regular file with mode 0644, a CRC and no packed size; cases then change only what
// differs.
Expected File(std::string path, std::uint64_t size, std::uint32_t crc, int block) {
    Expected e;
    e.path = std::move(path);
    e.size = size;
    e.unixType = '-';
    e.mode = 0644;
    e.hasCrc = true;
    e.crc = crc;
    e.block = block;
    return e;
}

std::vector<ListingCase> ListingCases() {
    std::vector<ListingCase> cases;
    {
        Expected first = File("game/data.pak", 1048576, 0x0A1B2C3D, 0);
        first.hasPackedSize = true;
        first.packedSize = 4000;
        // The largest 32-bit CRC, which a signed 32-bit parse could not hold. Its packed size is
        // empty because the block's first entry carries it.
        Expected second = File("game/readme.txt", 12, 0xFFFFFFFF, 0);
        Expected third = File("game/run.sh", 30, 0x1, 1);
        // From "-rwxr-xr-x": rwx is 7 and each r-x is 5.
        third.mode = 0755;
        third.hasPackedSize = true;
        third.packedSize = 25;
        cases.push_back({"files in two blocks, the packed size on each block's first entry",
                         "Path = game/data.pak\nSize = 1048576\nPacked Size = 4000\n"
                         "Attributes = A -rw-r--r--\nCRC = 0A1B2C3D\nBlock = 0\n\n"
                         "Path = game/readme.txt\nSize = 12\nPacked Size = \n"
                         "Attributes = A -rw-r--r--\nCRC = FFFFFFFF\nBlock = 0\n\n"
                         "Path = game/run.sh\nSize = 30\nPacked Size = 25\n"
                         "Attributes = A -rwxr-xr-x\nCRC = 00000001\nBlock = 1\n",
                         {first, second, third}});
    }
    {
        // The empty CRC and Block values must leave hasCrc false and block at -1, not turn into a
        // CRC or block of zero.
        Expected folder;
        folder.path = "game";
        folder.isDir = true;
        folder.unixType = 'd';
        folder.mode = 0755;
        Expected link;
        link.path = "game/current";
        link.size = 8;
        // Comes from the "l" that opens the Unix string; the Windows part is a plain "A".
        link.isLink = true;
        link.unixType = 'l';
        link.mode = 0777;
        link.hasCrc = true;
        link.crc = 0xDEADBEEF;
        link.block = 0;
        cases.push_back({"a folder and a link, which carry no CRC or no plain data",
                         "Path = game\nSize = 0\nAttributes = D drwxr-xr-x\nCRC =\nBlock =\n\n"
                         "Path = game/current\nSize = 8\nAttributes = A lrwxrwxrwx\n"
                         "CRC = DEADBEEF\nBlock = 0\n",
                         {folder, link}});
    }
    {
        // The backslash stays in the path as listed, while the carriage return has to go: kept, it
        // would end the path and follow the digits of the size.
        Expected windows;
        windows.path = "Game\\Setup.exe";
        windows.size = 5;
        windows.hasCrc = true;
        windows.crc = 0x12345678;
        windows.block = 0;
        windows.encrypted = true;
        Expected folder;
        folder.path = "Saves";
        // Known from the Windows "D" alone, so the Unix type and mode stay 0. "Encrypted = -"
        // reads as false.
        folder.isDir = true;
        cases.push_back({"Windows attributes only, enciphered data, CR LF line ends",
                         "Path = Game\\Setup.exe\r\nSize = 5\r\nAttributes = A\r\n"
                         "Encrypted = +\r\nCRC = 12345678\r\nBlock = 0\r\n\r\n"
                         "Path = Saves\r\nSize = 0\r\nAttributes = D\r\nEncrypted = -\r\n",
                         {windows, folder}});
    }
    {
        // 99999999999 is above 2147483647, the largest 32-bit int, so the block becomes -2. The
        // entry is not marked unreadable, so callers must test the block itself. A CRC of two
        // digits is accepted.
        Expected huge = File("a", 3, 0xAB, -2);
        // The leading digits of "12abc" are kept as 12, and the rest marks the entry.
        Expected wrongSize = File("b", 12, 0xAB, 0);
        wrongSize.unreadable = true;
        // "xyz" has no hexadecimal digit, so the CRC is 0, yet hasCrc is true: the flag says that
        // a value was listed, not that it was valid.
        Expected wrongCrc = File("c", 1, 0, 0);
        wrongCrc.unreadable = true;
        Expected negative = File("d", 0, 0xAB, 0);
        // The minus sign is accepted and the value wraps to 18446744073709551612, so a size may be
        // used only after checking the mark.
        negative.size = static_cast<std::uint64_t>(-4);
        negative.unreadable = true;
        Expected wrongPacked = File("e", 1, 0xAB, 0);
        wrongPacked.hasPackedSize = true;
        // The listing has a space after the 7, and that alone is enough to mark the entry.
        wrongPacked.packedSize = 7;
        wrongPacked.unreadable = true;
        cases.push_back(
            {"numbers that are no numbers are marked",
             "Path = a\nSize = 3\nAttributes = A -rw-r--r--\nCRC = AB\n"
             "Block = 99999999999\n\n"
             "Path = b\nSize = 12abc\nAttributes = A -rw-r--r--\nCRC = AB\nBlock = 0\n\n"
             "Path = c\nSize = 1\nAttributes = A -rw-r--r--\nCRC = xyz\nBlock = 0\n\n"
             "Path = d\nSize = -4\nAttributes = A -rw-r--r--\nCRC = AB\nBlock = 0\n\n"
             "Path = e\nSize = 1\nPacked Size = 7 \nAttributes = A -rw-r--r--\n"
             "CRC = AB\nBlock = 0\n",
             {huge, wrongSize, wrongCrc, negative, wrongPacked}});
    }
    {
        // None of the stray CRC, block or encryption values may leak into this entry. It also ends
        // the text without a blank line and must still be returned.
        Expected only;
        only.path = "kept";
        only.size = 2;
        cases.push_back({"lines before the first path belong to no entry",
                         "Size = 99\nCRC = 1\nBlock = 4\nEncrypted = +\n\nPath = kept\nSize = 2\n",
                         {only}});
    }
    // No text gives no entries, rather than one blank entry.
    cases.push_back({"an empty listing", "", {}});
    return cases;
}

TEST(SevenZipListing, EveryFieldOfEveryEntryIsReadAsListed) {
    for (const ListingCase& c : ListingCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<ListedEntry> entries = ParseList(c.listing);
        // Fatal because the loop indexes both vectors with one counter. A mismatch ends the whole
        // test, so the cases after it do not run.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ListedEntry& got = entries[i];
            const Expected& want = c.entries[i];
            SCOPED_TRACE(want.path);
            EXPECT_EQ(got.path, want.path);
            EXPECT_EQ(got.size, want.size);
            EXPECT_EQ(got.isDir, want.isDir);
            EXPECT_EQ(got.isLink, want.isLink);
            EXPECT_EQ(got.unixType, want.unixType);
            EXPECT_EQ(got.mode, want.mode);
            EXPECT_EQ(got.hasCrc, want.hasCrc);
            EXPECT_EQ(got.crc, want.crc);
            EXPECT_EQ(got.block, want.block);
            EXPECT_EQ(got.hasPackedSize, want.hasPackedSize);
            EXPECT_EQ(got.packedSize, want.packedSize);
            EXPECT_EQ(got.encrypted, want.encrypted);
            EXPECT_EQ(got.unreadable, want.unreadable);
        }
    }
}

TEST(SevenZipListing, ModifiedTimesAreLocalWithTheirFraction) {
    struct TimeCase {
        const char* text;
        bool hasTime;
        // The fraction scaled to nine digits: the seven digits 7452647 count units of 100 ns and
        // give 745264700. Without a fraction it is 0.
        long nanoseconds;
    };
    const TimeCase cases[] = {
        {"2026-12-15 06:07:05.7452647", true, 745264700},
        {"2026-12-15 06:07:05", true, 0},
        {"2026-12-15 06:07:05.123456789", true, 123456789},
        {"yesterday", false, 0},
        {"", false, 0},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A bad or empty time costs the entry only its time; the entry itself must still be
        // listed.
        const std::vector<ListedEntry> entries =
            ParseList(std::string("Path = f\nModified = ") + c.text + "\n");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].hasTime, c.hasTime);
        // Checked for the failing texts as well, whose nanoseconds must stay 0.
        EXPECT_EQ(entries[0].modified.tv_nsec, c.nanoseconds);
        if (!c.hasTime) {
            continue;
        }
        std::tm local{};
        // Converting back with the machine's own time zone lets the test pass in any zone. A
        // parser reading the text as UTC would fail wherever the local offset is not zero.
        ASSERT_NE(localtime_r(&entries[0].modified.tv_sec, &local), nullptr);
        // tm_year counts from 1900 and tm_mon from 0, so 2026 and December are held as 126 and 11.
        EXPECT_EQ(local.tm_year + 1900, 2026);
        EXPECT_EQ(local.tm_mon + 1, 12);
        EXPECT_EQ(local.tm_mday, 15);
        EXPECT_EQ(local.tm_hour, 6);
        EXPECT_EQ(local.tm_min, 7);
        EXPECT_EQ(local.tm_sec, 5);
    }
}

}  // namespace
}  // namespace corvane::archiver
