#include "core/installer/update_extract.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/process/write_all.h"
#include "core/text/byte_order.h"
#include "core/text/cutters.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::size_t kChunk = 1 << 18;

// Where an entry's data starts: past its local header, which must be where the directory
// places it, and before the next entry's bytes.
bool LocateData(int mirror, const PackageEntry& entry, std::uint64_t& dataStart,
                std::string& error) {
    char head[kLocalHeaderSize];
    if (pread(mirror, head, sizeof head, static_cast<off_t>(entry.localOffset)) !=
            static_cast<ssize_t>(sizeof head) ||
        LittleEndian({head, sizeof head}, 0, 4) != 0x04034b50) {
        error = "no local header where the directory places \"" + entry.path + "\"";
        return false;
    }
    dataStart = entry.localOffset + kLocalHeaderSize + LittleEndian({head, sizeof head}, 26, 2) +
                LittleEndian({head, sizeof head}, 28, 2);
    if (dataStart + entry.compressed > entry.spanEnd) {
        error = "the bytes of \"" + entry.path + "\" run into the next entry";
        return false;
    }
    return true;
}

// The extracted file as it is written: its CRC32 and length so far. Bytes past the entry's
// size are refused, so damaged data cannot fill the disk.
class EntryOutput {
  public:
    EntryOutput(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    bool Emit(const unsigned char* data, std::size_t n) {
        if (written_ + n > size_) {
            return false;
        }
        crc_ = crc32_z(crc_, data, n);
        written_ += n;
        if (!WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(data), n))) {
            writeError_ = errno;
            return false;
        }
        return true;
    }
    std::uint64_t Written() const { return written_; }
    std::uint32_t Crc() const { return static_cast<std::uint32_t>(crc_); }
    int WriteError() const { return writeError_; }  // errno of a failed write; 0: none

  private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t written_ = 0;
    uLong crc_ = crc32_z(0, nullptr, 0);
    int writeError_ = 0;
};

// Inflates one chunk of the entry's bytes into `output`, until the chunk is used up or the
// stream ends (`ended`). False for data zlib refuses, or output refused.
bool InflateChunk(z_stream& z, unsigned char* in, std::size_t length,
                  std::vector<unsigned char>& buffer, EntryOutput& output, bool& ended) {
    z.next_in = in;
    z.avail_in = static_cast<uInt>(length);
    bool ok = true;
    while (ok && z.avail_in > 0 && !ended) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) {
            return false;
        }
        ok = output.Emit(buffer.data(), buffer.size() - z.avail_out);
        ended = r == Z_STREAM_END;
    }
    return ok;
}

// Reads the entry's compressed bytes from the sparse copy into `output`: inflated through `z`,
// or copied when it is null. `ended` tells whether the data came to its end (the deflate
// stream's, or the last stored byte). False when the bytes cannot be read or are refused.
bool CopyData(int mirror, const PackageEntry& entry, std::uint64_t dataStart, z_stream* z,
              EntryOutput& output, bool& ended) {
    std::vector<unsigned char> in(kChunk), buffer(kChunk);
    std::uint64_t read = 0;
    bool ok = true;
    while (ok && read < entry.compressed) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), entry.compressed - read));
        const ssize_t got = pread(mirror, in.data(), want, static_cast<off_t>(dataStart + read));
        if (got <= 0) {
            return false;
        }
        read += static_cast<std::uint64_t>(got);
        if (z == nullptr) {
            ok = output.Emit(in.data(), static_cast<std::size_t>(got));
            ended = read == entry.compressed;
            continue;
        }
        ok = InflateChunk(*z, in.data(), static_cast<std::size_t>(got), buffer, output, ended);
    }
    return ok;
}

}  // namespace

// What 7-Zip's program said went wrong: its first line naming an error, at most 300 bytes.
std::string SevenZipError(std::string_view said) {
    for (const std::string_view line : TextLines(said)) {
        if (line.find("ERROR") != std::string_view::npos ||
            line.find("No space left") != std::string_view::npos) {
            return std::string(line.substr(0, 300));
        }
    }
    return {};
}

// Inflates (or copies) one zip entry from the sparse copy into `target`, checking its CRC32.
bool ExtractZipEntry(int mirror, const PackageEntry& entry, const fs::path& target,
                     std::string& error) {
    std::uint64_t dataStart = 0;
    if (!LocateData(mirror, entry, dataStart, error)) {
        return false;
    }
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         entry.mode != 0 ? (entry.mode & 0777) | 0600 : 0644);
    if (out < 0) {
        error = "cannot write " + target.string() + ": " + std::strerror(errno);
        return false;
    }
    z_stream z{};
    const bool deflated = entry.method == 8;
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        close(out);
        error = "zlib cannot start";
        return false;
    }
    EntryOutput output(out, entry.size);
    bool ended = !deflated && entry.compressed == 0;
    const bool ok = CopyData(mirror, entry, dataStart, deflated ? &z : nullptr, output, ended);
    if (deflated) {
        inflateEnd(&z);
    }
    int writeError = output.WriteError();
    const bool synced = fsync(out) == 0;
    if (!synced && writeError == 0) {
        writeError = errno;
    }
    close(out);
    // A full disk or a folder that cannot be written is named as such, not as damaged data.
    if (writeError != 0) {
        error = "cannot write " + target.string() + ": " + std::strerror(writeError);
        return false;
    }
    if (!ok || !ended || output.Written() != entry.size || output.Crc() != entry.crc32) {
        error = "\"" + entry.path + "\" does not match its CRC32 or size after the fetch";
        return false;
    }
    return true;
}

}  // namespace corvane
