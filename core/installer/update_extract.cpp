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
    char head[kLocalHeaderSize];
    if (pread(mirror, head, sizeof head, static_cast<off_t>(entry.localOffset)) !=
            static_cast<ssize_t>(sizeof head) ||
        LittleEndian({head, sizeof head}, 0, 4) != 0x04034b50) {
        error = "no local header where the directory places \"" + entry.path + "\"";
        return false;
    }
    const std::uint64_t dataStart = entry.localOffset + kLocalHeaderSize +
                                    LittleEndian({head, sizeof head}, 26, 2) +
                                    LittleEndian({head, sizeof head}, 28, 2);
    if (dataStart + entry.compressed > entry.spanEnd) {
        error = "the bytes of \"" + entry.path + "\" run into the next entry";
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
    std::vector<unsigned char> in(1 << 18), buffer(1 << 18);
    std::uint64_t read = 0, written = 0;
    uLong crc = crc32_z(0, nullptr, 0);
    bool ok = true;
    int writeError = 0;  // errno of a failed write
    bool ended = !deflated && entry.compressed == 0;
    while (ok && read < entry.compressed) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), entry.compressed - read));
        const ssize_t got = pread(mirror, in.data(), want, static_cast<off_t>(dataStart + read));
        if (got <= 0) {
            ok = false;
            break;
        }
        read += static_cast<std::uint64_t>(got);
        auto emit = [&](const unsigned char* data, std::size_t n) {
            if (written + n > entry.size) {
                return false;
            }
            crc = crc32_z(crc, data, n);
            written += n;
            if (!WriteAll(out, std::string_view(reinterpret_cast<const char*>(data), n))) {
                writeError = errno;
                return false;
            }
            return true;
        };
        if (!deflated) {
            ok = emit(in.data(), static_cast<std::size_t>(got));
            ended = read == entry.compressed;
            continue;
        }
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        while (ok && z.avail_in > 0 && !ended) {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END) {
                ok = false;
                break;
            }
            ok = emit(buffer.data(), buffer.size() - z.avail_out);
            ended = r == Z_STREAM_END;
        }
    }
    if (deflated) {
        inflateEnd(&z);
    }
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
    if (!ok || !ended || written != entry.size || static_cast<std::uint32_t>(crc) != entry.crc32) {
        error = "\"" + entry.path + "\" does not match its CRC32 or size after the fetch";
        return false;
    }
    return true;
}

}  // namespace corvane
