#include "core/engine/control_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/platform/paths.h"
#include "core/platform/regular_file.h"
#include "core/process/write_all.h"

namespace corvane {
namespace {

// Reads big-endian numbers from the front of a byte string.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool Number(std::size_t width, std::uint64_t& value) {
        if (bytes_.size() - at_ < width) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = value << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
        }
        at_ += width;
        return true;
    }
    bool Skip(std::uint64_t count) {
        if (bytes_.size() - at_ < count) {
            return false;
        }
        at_ += static_cast<std::size_t>(count);
        return true;
    }
    std::size_t At() const { return at_; }
    bool AtEnd() const { return at_ == bytes_.size(); }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

constexpr std::uint64_t kVersion = 1;

// A control file holds a bitmap of the pieces and the pieces in flight: kilobytes even for
// a package of many gigabytes.
constexpr std::size_t kControlFileLimit = 64u << 20;

// Read like every file the program keeps: a FIFO or a device under its name is refused, never
// waited on, and so is one past any control file's size.
bool ReadWholeFile(const Text& path, Bytes& bytes) {
    std::string why;
    bool missing = false;
    return ReadBoundedFile(FsPath(path).string(), kControlFileLimit, bytes, why, missing);
}

// Checked to the last byte: the engine's own save is the one that does not look.
bool WriteWholeFile(const Text& path, std::string_view bytes) {
    const int fd = open(FsPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    return written;
}

}  // namespace

std::optional<ControlRecord> ReadControlRecord(std::string_view bytes) {
    Reader reader(bytes);
    std::uint64_t version = 0, extension = 0, hashLength = 0, pieceLength = 0, total = 0,
                  upload = 0, bitfieldLength = 0;
    if (!reader.Number(2, version) || version != kVersion || !reader.Number(4, extension) ||
        !reader.Number(4, hashLength) || !reader.Skip(hashLength) ||
        !reader.Number(4, pieceLength) || pieceLength == 0 || !reader.Number(8, total) ||
        !reader.Number(8, upload) || !reader.Number(4, bitfieldLength)) {
        return std::nullopt;
    }
    const std::uint64_t pieces = total / pieceLength + (total % pieceLength != 0);
    if (bitfieldLength != (pieces + 7) / 8) {
        return std::nullopt;
    }
    ControlRecord record;
    record.pieceLength = static_cast<std::uint32_t>(pieceLength);
    record.totalLength = total;
    record.bitfield = Bytes(bytes.substr(reader.At(), static_cast<std::size_t>(bitfieldLength)));
    reader.Skip(bitfieldLength);
    record.inFlightOffset = reader.At();
    std::uint64_t inFlight = 0;
    if (!reader.Number(4, inFlight)) {
        return std::nullopt;
    }
    for (std::uint64_t i = 0; i < inFlight; ++i) {
        std::uint64_t index = 0, length = 0, blocks = 0;
        if (!reader.Number(4, index) || index >= pieces || !reader.Number(4, length) ||
            !reader.Number(4, blocks) || !reader.Skip(blocks)) {
            return std::nullopt;
        }
    }
    if (!reader.AtEnd()) {
        return std::nullopt;
    }
    return record;
}

Bytes WithoutPiecesInFlight(std::string_view bytes, const ControlRecord& record) {
    return Bytes(bytes.substr(0, record.inFlightOffset)) + std::string(4, '\0');
}

std::vector<FileRange> IncompleteRanges(const ControlRecord& record) {
    std::vector<FileRange> ranges;
    const std::uint64_t piece = record.pieceLength;
    for (std::uint64_t index = 0; index * piece < record.totalLength; ++index) {
        const auto byte = static_cast<unsigned char>(record.bitfield[index / 8]);
        if (byte & (0x80u >> (index % 8))) {
            continue;
        }
        const std::uint64_t offset = index * piece;
        const std::uint64_t length = std::min(piece, record.totalLength - offset);
        if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset) {
            ranges.back().length += length;
        } else {
            ranges.push_back({offset, length});
        }
    }
    return ranges;
}

Text ControlFilePath(const Text& packagePath) {
    return packagePath + ".aria2";
}

std::optional<ControlRecord> ReadControlFile(const Text& packagePath) {
    Bytes bytes;
    if (!ReadWholeFile(ControlFilePath(packagePath), bytes)) {
        return std::nullopt;
    }
    return ReadControlRecord(bytes);
}

bool ControlFileKeeper::Remember(const Text& packagePath) {
    Bytes bytes;
    if (ReadWholeFile(ControlFilePath(packagePath), bytes) && ReadControlRecord(bytes)) {
        packagePath_ = packagePath;
        kept_ = std::move(bytes);
    }
    return packagePath_ == packagePath && !kept_.empty();
}

bool ControlFileKeeper::Restore(const Text& packagePath) const {
    const Text control = ControlFilePath(packagePath);
    Bytes onDisk;
    if (ReadWholeFile(control, onDisk) && ReadControlRecord(onDisk)) {
        return true;
    }
    if (packagePath != packagePath_ || kept_.empty() || !FileExists(packagePath)) {
        return false;
    }
    if (WriteWholeFile(control, kept_)) {
        return true;
    }
    // No room even for these few bytes: what the kept record does not count as complete is
    // fetched again in any case, so its blocks make the room.
    const std::optional<ControlRecord> record = ReadControlRecord(kept_);
    ReleaseFileRanges(packagePath, IncompleteRanges(*record));
    return WriteWholeFile(control, WithoutPiecesInFlight(kept_, *record));
}

}  // namespace corvane
