// The program-kind reader: what a game's main file is, from its first bytes, including headers
// that are cut short or lie about themselves.

#include "core/game/program_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

// Writes the low `width` bytes of value at `at`, lowest byte first, as PE and little-endian ELF
// fields are stored: 0x180 with width 4 becomes 80 01 00 00. The string grows with zero bytes when
// the field would pass its end and is never shortened. Width must stay at 4 or below, since
// shifting a 32-bit value by 32 or more is undefined.
void Put(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
    if (bytes.size() < at + static_cast<std::size_t>(width)) {
        bytes.resize(at + static_cast<std::size_t>(width), '\0');
    }
    for (int i = 0; i < width; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The defaults describe a 64-bit program that is accepted, so a case names just the fields it
// changes and the result can be traced to them. Designated initializers must follow the order of
// declaration here, so moving a field can stop the cases from compiling.
struct Pe {
    std::uint32_t machine = 0x8664;
    std::uint32_t magic = 0x20B;
    std::uint32_t characteristics = 0x0022;  // executable, large addresses
    std::uint32_t lfanew = 0x80;
    std::uint32_t optionalSize = 0xF0;
    std::size_t length = 0x200;  // how much of the file there is
};

// The first bytes of a PE file as a linker writes them, with the fields a case changes.
std::string PeHead(const Pe& pe) {
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put(bytes, 0x3C, pe.lfanew, 4);
    // The sum is taken in std::size_t because in 32 bits 0xFFFFFFFF + 26 would wrap to 25 and pass
    // the check. 26 is where the last field written below ends (offset 24, two bytes). An offset
    // that fails the check stays in the header, but nothing is written for it to point at.
    if (std::size_t{pe.lfanew} + 26 <= bytes.size()) {
        // The explicit length keeps the two zero bytes, which would otherwise end the string after
        // "PE".
        bytes.replace(pe.lfanew, 4, std::string("PE\0\0", 4));
        Put(bytes, pe.lfanew + 4, pe.machine, 2);
        Put(bytes, pe.lfanew + 20, pe.optionalSize, 2);
        Put(bytes, pe.lfanew + 22, pe.characteristics, 2);
        Put(bytes, pe.lfanew + 24, pe.magic, 2);
    }
    // Cutting comes last, so a short file is a whole one with its tail missing. With length 0x90
    // the signature at 0x80 and the machine at 0x84 survive, while the optional header's size at
    // 0x94 is gone.
    bytes.resize(pe.length);
    return bytes;
}

// Builds 64 bytes with the class at offset 4, the byte order at 5 and the type at 16. The magic is
// split into two literals because a hex escape takes every hex digit after it, and the E of ELF is
// one.
std::string ElfHead(unsigned char elfClass, unsigned char order, std::uint32_t type) {
    std::string bytes =
        "\x7F"
        "ELF";
    bytes += static_cast<char>(elfClass);
    bytes += static_cast<char>(order);
    bytes.resize(64, '\0');
    Put(bytes, 16, type, 2);
    return bytes;
}

// The head is a std::string, not a C string, because headers hold zero bytes.
struct Case {
    const char* name;
    std::string head;
    std::string fileName;
    ProgramKind kind;
};

TEST(ProgramKind, ReadsTheKindFromTheFirstBytes) {
    const Case cases[] = {
        {"64-bit program", PeHead({}), "game.exe", ProgramKind::Windows64},
        {"32-bit program", PeHead({.machine = 0x14C, .magic = 0x10B}), "game.exe",
         ProgramKind::Windows32},
        {"the name does not decide", PeHead({}), "game.dat", ProgramKind::Windows64},
        {"header far into a long stub", PeHead({.lfanew = 0x180}), "game.exe",
         ProgramKind::Windows64},
        {"library", PeHead({.characteristics = 0x2022}), "game.exe", ProgramKind::WindowsDll},
        {"ARM64", PeHead({.machine = 0xAA64}), "game.exe", ProgramKind::WindowsArm},
        {"x86-64 machine claiming PE32", PeHead({.magic = 0x10B}), "game.exe",
         ProgramKind::Unknown},
        {"x86 machine claiming PE32+", PeHead({.machine = 0x14C}), "game.exe",
         ProgramKind::Unknown},
        {"unknown machine", PeHead({.machine = 0x0200}), "game.exe", ProgramKind::Unknown},
        {"not an executable image", PeHead({.characteristics = 0x0020}), "game.exe",
         ProgramKind::Unknown},
        {"no optional header", PeHead({.optionalSize = 0}), "game.exe", ProgramKind::Unknown},
        {"cut inside the PE header", PeHead({.length = 0x90}), "game.exe", ProgramKind::Unknown},
        {"cut before e_lfanew", PeHead({.length = 0x30}), "game.exe", ProgramKind::Unknown},
        {"e_lfanew beyond the file", PeHead({.lfanew = 0x7FFFFFF0}), "game.exe",
         ProgramKind::Unknown},
        {"e_lfanew at the largest value", PeHead({.lfanew = 0xFFFFFFFF}), "game.exe",
         ProgramKind::Unknown},
        {"e_lfanew pointing at the DOS header", PeHead({.lfanew = 0}), "game.exe",
         ProgramKind::Unknown},
        {"DOS program without PE header", std::string("MZ") + std::string(200, '\x90'), "game.exe",
         ProgramKind::Unknown},
        {"64-bit ELF", ElfHead(2, 1, 2), "game", ProgramKind::Elf},
        {"position-independent ELF", ElfHead(2, 1, 3), "game", ProgramKind::Elf},
        {"32-bit ELF", ElfHead(1, 1, 2), "game", ProgramKind::Elf},
        {"ELF object file", ElfHead(2, 1, 1), "game", ProgramKind::Unknown},
        {"big-endian ELF", ElfHead(2, 2, 2), "game", ProgramKind::Unknown},
        {"ELF cut short",
         std::string("\x7F"
                     "ELF\x02\x01",
                     6),
         "game", ProgramKind::Unknown},
        {"script", "#!/bin/sh\nexec ./game\n", "start.sh", ProgramKind::Script},
        {"batch file", "@echo off\r\nstart game.exe\r\n", "start.bat", ProgramKind::Batch},
        {"batch file, upper case", "@echo off\r\n", "START.CMD", ProgramKind::Batch},
        {"binary named .bat", std::string("\x01\x00\x02", 3), "start.bat", ProgramKind::Unknown},
        {"text named .exe", "@echo off\r\n", "game.exe", ProgramKind::Unknown},
        {"empty batch file", "", "start.bat", ProgramKind::Unknown},
        {"empty file", "", "game.exe", ProgramKind::Unknown},
        {"text", "hello", "readme.txt", ProgramKind::Unknown},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // name tells which row it was.
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyProgram(c.head, c.fileName), c.kind) << c.name;
    }
}

TEST(ProgramKind, ReadsFilesWithoutWaitingOnThem) {
    test::TempDir dir;
    const std::string exe = dir.Write("game.exe", PeHead({.machine = 0x14C, .magic = 0x10B}));
    EXPECT_EQ(ReadProgramKind(exe), ProgramKind::Windows32);
    // This relies on the host's /bin/sh being an ELF program or a link to one.
    EXPECT_EQ(ReadProgramKind("/bin/sh"), ProgramKind::Elf);
    EXPECT_EQ(ReadProgramKind(dir.File("missing.exe")), ProgramKind::Missing);
    EXPECT_EQ(ReadProgramKind(dir.path().string()), ProgramKind::Missing);
    // A FIFO under the program's name would hold an open for reading for ever.
    const std::string fifo = dir.File("fifo.exe");
    // This has to be an ASSERT: were the FIFO not created, the path would be absent and the next
    // check would pass with Missing without testing anything.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadProgramKind(fifo), ProgramKind::Missing);
    // A header past the first 64 KiB is not looked for.
    std::string far = PeHead({.lfanew = 0x3C + 4});
    // PeHead left a complete header at 0x40. Overwriting the offset at 0x3C leaves that header in
    // place but no longer pointed at.
    Put(far, 0x3C, kProgramHeadBytes + 16, 4);
    // The string must grow before the signature is placed, because replace throws when its
    // position lies past the end, and PeHead returns just 0x200 bytes.
    far.resize(kProgramHeadBytes + 64, '\0');
    far.replace(kProgramHeadBytes + 16, 4, std::string("PE\0\0", 4));
    EXPECT_EQ(ReadProgramKind(dir.Write("far.exe", far)), ProgramKind::Unknown);
}

}  // namespace
}  // namespace corvane
