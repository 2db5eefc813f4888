/*
 * Builds a gzip stream of zeros without compressing all of them. Deflater wraps one zlib stream
 * whose state carries over from one Run to the next, so its pieces must be joined in the order
 * they were made. GzipOfZeros compresses at most two full mebibytes, repeats the second one's
 * block, and works out the trailer itself, because zlib has seen fewer bytes than the stream
 * stands for.
 */
#include "tests/support/gzip_bomb.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace corvane::test {
namespace {

constexpr std::uint64_t kMebibyte = 1 << 20;

class Deflater {
  public:
    Deflater() {
        // Window bits 15 + 16: a gzip header and trailer around the deflate stream.
        if (deflateInit2(&stream_, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("zlib cannot compress");
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::string Run(const std::string& input, int flush) {
        std::string out;
        std::vector<unsigned char> buffer(1 << 16);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        // A full buffer may mean that more output is pending, so deflate is called again until it
        // leaves room.
        do {
            stream_.next_out = buffer.data();
            stream_.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream_, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()),
                       buffer.size() - stream_.avail_out);
        } while (stream_.avail_out == 0);
        return out;
    }

  private:
    z_stream stream_{};
};

void AppendLittleEndian(std::string& out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
    }
}

}  // namespace

std::string GzipOfZeros(std::uint64_t bytes) {
    Deflater deflater;
    const std::string mebibyte(kMebibyte, '\0');
    // For 2.5 MiB, whole is 2 and rest holds 524288 zeros.
    const std::uint64_t whole = bytes / kMebibyte;
    const std::string rest(bytes % kMebibyte, '\0');

    std::string stream;
    uLong crc = crc32(0, nullptr, 0);
    const uLong mebibyteCrc = crc32(crc, reinterpret_cast<const Bytef*>(mebibyte.data()),
                                    static_cast<uInt>(mebibyte.size()));
    if (whole > 0) {
        stream += deflater.Run(mebibyte, Z_FULL_FLUSH);  // the header comes with the first
        if (whole > 1) {
            // A full flush ends on a byte boundary and clears the history, so this block refers to
            // nothing before it and can be repeated whole - 1 times.
            const std::string block = deflater.Run(mebibyte, Z_FULL_FLUSH);
            for (std::uint64_t k = 1; k < whole; ++k) {
                stream += block;
            }
        }
        crc = mebibyteCrc;
        for (std::uint64_t k = 1; k < whole; ++k) {
            // Gives the check value of the joined data from those of its parts, without going
            // through the bytes again.
            crc = crc32_combine(crc, mebibyteCrc, static_cast<z_off_t>(kMebibyte));
        }
    }
    stream += deflater.Run(rest, Z_FULL_FLUSH);
    const uLong restCrc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(rest.data()),
                                static_cast<uInt>(rest.size()));
    crc = whole > 0 ? crc32_combine(crc, restCrc, static_cast<z_off_t>(rest.size())) : restCrc;

    // The last block; its trailer counted only what zlib saw, so ours replaces it.
    std::string end = deflater.Run("", Z_FINISH);
    // The gzip trailer is 8 bytes: a CRC-32 and the length, 4 bytes each.
    end.resize(end.size() - 8);
    stream += end;
    AppendLittleEndian(stream, static_cast<std::uint32_t>(crc));
    // The format stores the length modulo 2^32: 5 GiB is written as 1073741824.
    AppendLittleEndian(stream, static_cast<std::uint32_t>(bytes & 0xFFFFFFFF));
    return stream;
}

}  // namespace corvane::test
