/*
 * Tells what kind of program a file is from its first bytes, using its name only to recognise
 * batch files. ReadProgramKind reads a bounded head from disk and passes it with the bare file
 * name to ClassifyProgram, which picks a check by the leading magic bytes. The PE and ELF checks
 * then test the header fields and answer Unknown when these don't fit together. Classifying needs
 * no file access, so it also works on bytes already in memory.
 */
#include "core/game/program_kind.h"
#include "core/text/byte_order.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace corvane {
namespace {

// Only the name is folded, and only A to Z: `suffix` must be given in lower case or it can't
// match.
bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = tail[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != suffix[i]) {
            return false;
        }
    }
    return true;
}

// The PE header as Windows' loader reads it: the DOS header's e_lfanew, the "PE\0\0"
// signature, the file header's machine and characteristics, and the optional header's magic,
// which alone says PE32 or PE32+. A header that contradicts itself is no program.
ProgramKind ClassifyPe(std::string_view head) {
    constexpr std::size_t kLfanewAt = 0x3C;
    constexpr std::size_t kFileHeaderBytes = 20;
    if (head.size() < kLfanewAt + 4) {
        return ProgramKind::Unknown;
    }
    const auto pe = static_cast<std::uint32_t>(LittleEndian(head, kLfanewAt, 4));
    // The signature, the file header and the optional header's magic must all be in the head.
    if (pe < 4 || pe > head.size() || head.size() - pe < 4 + kFileHeaderBytes + 2) {
        return ProgramKind::Unknown;
    }
    // The explicit length keeps the two NULs in the comparison; without it the view would end
    // after "PE".
    if (head.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
        return ProgramKind::Unknown;
    }
    // With the signature at 0x80 the file header starts at 0x84, the optional header's size is at
    // 0x94, the characteristics are at 0x96 and the magic is at 0x98.
    const std::size_t file = pe + 4;
    const auto machine = static_cast<std::uint32_t>(LittleEndian(head, file, 2));
    const auto optionalSize = static_cast<std::uint32_t>(LittleEndian(head, file + 16, 2));
    const auto characteristics = static_cast<std::uint32_t>(LittleEndian(head, file + 18, 2));
    const auto magic = static_cast<std::uint32_t>(LittleEndian(head, file + kFileHeaderBytes, 2));
    constexpr std::uint32_t kExecutableImage = 0x0002;
    constexpr std::uint32_t kDll = 0x2000;
    // An optional header under 2 bytes has no room for the magic, so the value read above would
    // belong to something else.
    if (optionalSize < 2 || (characteristics & kExecutableImage) == 0) {
        return ProgramKind::Unknown;
    }
    constexpr std::uint32_t kPe32 = 0x10B;
    constexpr std::uint32_t kPe32Plus = 0x20B;
    ProgramKind kind = ProgramKind::Unknown;
    switch (machine) {
        case 0x014C:  // x86
            kind = magic == kPe32 ? ProgramKind::Windows32 : ProgramKind::Unknown;
            break;
        case 0x8664:  // x86-64
            kind = magic == kPe32Plus ? ProgramKind::Windows64 : ProgramKind::Unknown;
            break;
        case 0x01C4:  // ARM Thumb-2
        case 0xAA64:  // ARM64
            kind = (magic == kPe32 || magic == kPe32Plus) ? ProgramKind::WindowsArm
                                                          : ProgramKind::Unknown;
            break;
        default:
            break;
    }
    // Tested last, so a library whose machine and magic disagree stays Unknown, while a consistent
    // one is WindowsDll whatever its machine.
    if (kind != ProgramKind::Unknown && (characteristics & kDll) != 0) {
        return ProgramKind::WindowsDll;
    }
    return kind;
}

// An ELF whose class and byte order are ones Linux uses, and whose type can be run.
ProgramKind ClassifyElf(std::string_view head) {
    constexpr std::size_t kTypeAt = 16;
    if (head.size() < kTypeAt + 2) {
        return ProgramKind::Unknown;
    }
    const auto elfClass = static_cast<unsigned char>(head[4]);
    const auto order = static_cast<unsigned char>(head[5]);
    // Class 1 is 32-bit and class 2 is 64-bit; order 1 is little-endian, which the LittleEndian
    // read of the type below relies on.
    if ((elfClass != 1 && elfClass != 2) || order != 1) {
        return ProgramKind::Unknown;
    }
    const auto type = static_cast<std::uint32_t>(LittleEndian(head, kTypeAt, 2));
    constexpr std::uint32_t kExecutable = 2;
    constexpr std::uint32_t kShared = 3;  // position-independent programs
    return (type == kExecutable || type == kShared) ? ProgramKind::Elf : ProgramKind::Unknown;
}

// A batch file is plain text: a NUL byte in it means some other file took the name.
bool LooksLikeText(std::string_view head) {
    return !head.empty() && head.find('\0') == std::string_view::npos;
}

}  // namespace

// Content goes before the name: a "setup.bat" that starts with "MZ" is judged as a PE file, and if
// that check fails the answer is Unknown, not Batch.
ProgramKind ClassifyProgram(std::string_view head, std::string_view fileName) {
    if (head.size() > kProgramHeadBytes) {
        head = head.substr(0, kProgramHeadBytes);
    }
    if (head.starts_with("MZ")) {
        return ClassifyPe(head);
    }
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the E would become part of the \x7F.
    if (head.starts_with("\x7F"
                         "ELF")) {
        return ClassifyElf(head);
    }
    if (head.starts_with("#!")) {
        return ProgramKind::Script;
    }
    if ((EndsWithNoCase(fileName, ".bat") || EndsWithNoCase(fileName, ".cmd")) &&
        LooksLikeText(head)) {
        return ProgramKind::Batch;
    }
    return ProgramKind::Unknown;
}

ProgramKind ReadProgramKind(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts. Any failure here, not just
    // an absent file, is reported as Missing.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ProgramKind::Missing;
    }
    // O_NONBLOCK keeps the open from hanging should a FIFO have taken the path since the stat.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return ProgramKind::Unreadable;
    }
    // Checked again on the descriptor, since the path may have come to name something else between
    // stat and open.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return ProgramKind::Missing;
    }
    std::string head(kProgramHeadBytes, '\0');
    std::size_t have = 0;
    bool failed = false;
    // A read may return less than asked, so it is repeated until the head is full, the file ends
    // or an error other than EINTR comes.
    while (have < head.size()) {
        const ssize_t n = read(fd, head.data() + have, head.size() - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            failed = true;
        }
        if (n <= 0) {
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    close(fd);
    if (failed) {
        return ProgramKind::Unreadable;
    }
    // Drops the NUL padding of a short file; left in, it would make LooksLikeText reject a batch
    // file smaller than the head.
    head.resize(have);
    const std::size_t slash = path.rfind('/');
    return ClassifyProgram(head, slash == std::string::npos ? path : path.substr(slash + 1));
}

// Batch files count too, as they are run by Wine's cmd. ARM programs and libraries are recognised
// but not run.
bool RunsThroughWine(ProgramKind kind) {
    return kind == ProgramKind::Windows32 || kind == ProgramKind::Windows64 ||
           kind == ProgramKind::Batch;
}

// The words are phrased to stand in a log line's brackets. With no default case, a compiler that
// warns about switches can point out a kind added without a name.
std::string_view ProgramKindName(ProgramKind kind) {
    switch (kind) {
        case ProgramKind::Missing:
            return "missing";
        case ProgramKind::Unreadable:
            return "unreadable";
        case ProgramKind::Windows32:
            return "a 32-bit Windows program";
        case ProgramKind::Windows64:
            return "a 64-bit Windows program";
        case ProgramKind::WindowsArm:
            return "a Windows program for ARM";
        case ProgramKind::WindowsDll:
            return "a Windows library";
        case ProgramKind::Elf:
            return "a Linux program";
        case ProgramKind::Script:
            return "a script";
        case ProgramKind::Batch:
            return "a batch file";
        case ProgramKind::Unknown:
            break;
    }
    return "not a program";
}

}  // namespace corvane
