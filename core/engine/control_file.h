#pragma once

// The engine's control file beside a download ("<package>.aria2"): which pieces of the package
// are complete. The engine rewrites it every second; when the disk is full it replaces it with
// an empty file all the same, and the next start would then lose every byte downloaded. The
// keeper holds the last whole one and puts it back.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform/disk_space.h"
#include "core/text/text.h"

namespace corvane {

// What a whole control file (format version 1) says.
struct ControlRecord {
    std::uint32_t pieceLength = 0;
    std::uint64_t totalLength = 0;
    Bytes bitfield;                  // one bit a piece, the first piece in the high bit
    std::size_t inFlightOffset = 0;  // where the pieces in flight begin, their count first
};

// The record of `bytes`; nullopt unless they are one whole control file of version 1 whose
// lengths agree (an empty or torn file is not).
std::optional<ControlRecord> ReadControlRecord(std::string_view bytes);

// The record of the control file beside `packagePath`; nullopt when there is none, or it is
// not whole.
std::optional<ControlRecord> ReadControlFile(const Text& packagePath);

// The same file with no piece in flight: those pieces count as not begun.
Bytes WithoutPiecesInFlight(std::string_view bytes, const ControlRecord& record);

// The byte ranges of the package that the record does not count as complete, neighbours
// joined.
std::vector<FileRange> IncompleteRanges(const ControlRecord& record);

// The control file's path for a package.
Text ControlFilePath(const Text& packagePath);

class ControlFileKeeper {
  public:
    // Reads the control file of `packagePath` and keeps it when it is whole; a torn, empty or
    // missing one leaves the last kept. True when a whole one is kept for this package.
    bool Remember(const Text& packagePath);

    // Once the engine has let go of the download: when the package is there but its control
    // file is not whole, writes the kept one back. Without room for it, the package's blocks
    // that the kept record does not count as complete are given back to the file system first
    // (the engine fetches those pieces again anyway). True when a whole control file is there
    // afterwards.
    bool Restore(const Text& packagePath) const;

  private:
    Text packagePath_;
    Bytes kept_;
};

}  // namespace corvane
