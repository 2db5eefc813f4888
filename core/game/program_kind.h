#pragma once

// What kind of program a game's main file is, read from its first bytes: the name alone never
// decides, since a package may call anything "game.exe".

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

enum class ProgramKind {
    Missing,     // no file there (or not a regular file)
    Unreadable,  // there, but it could not be read
    Windows32,   // a Windows PE for x86 (PE32)
    Windows64,   // a Windows PE for x86-64 (PE32+)
    WindowsArm,  // a Windows PE for an ARM processor, which Wine on this machine cannot run
    WindowsDll,  // a Windows library, not a program
    Elf,         // a Linux program
    Script,      // a text starting with "#!"
    Batch,       // a ".bat" or ".cmd" text, run by Wine's command interpreter
    Unknown,     // anything else: no program we know how to start
};

// How much of a file ClassifyProgram looks at: the DOS header points at the PE header, which
// real programs keep within their first kilobyte; this leaves room for any stub.
inline constexpr std::size_t kProgramHeadBytes = 64 * 1024;

// The kind of the program whose first bytes are `head` (at most kProgramHeadBytes of them; a
// shorter head is the whole file) and whose file name is `fileName` (used only to tell a
// batch file, which has no signature, from other texts). Never reads past `head`.
ProgramKind ClassifyProgram(std::string_view head, std::string_view fileName);

// ClassifyProgram of the file at `path` (UTF-8). Only a regular file is opened, without
// waiting (a FIFO or a device named like a program is Missing).
ProgramKind ReadProgramKind(const std::string& path);

// Whether a program of this kind runs through Wine (or Proton).
bool RunsThroughWine(ProgramKind kind);

// A short English name of the kind, for logs and standard error.
std::string_view ProgramKindName(ProgramKind kind);

}  // namespace corvane
