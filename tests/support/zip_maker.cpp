/*
 * Writes zip archives through minizip, including ones whose headers state a false size. An
 * ordinary entry is handed over as plain content, and minizip compresses and measures it. An entry
 * with a declared size is compressed here first and written raw, because only raw mode takes size
 * and CRC from the caller. The flag ok carries the first failure through to the end.
 */
#include "tests/support/zip_maker.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>

namespace corvane::test {

namespace {

// The raw deflate stream of `content`, as a zip stores it.
std::string Deflate(const std::string& content) {
    z_stream z{};
    // Negative window bits leave out the zlib header and trailer, which a zip entry does not have.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return {};
    }
    // deflateBound is large enough for a single Z_FINISH call to complete the stream.
    std::string out(deflateBound(&z, content.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(r == Z_STREAM_END ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}

}  // namespace

bool MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        return false;
    }
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        uLong madeBy = 20;  // MS-DOS attributes, version 2.0
        if (entry.mode != 0) {
            // The Unix mode belongs in the upper 16 bits: 0755 becomes 0100755, or 0x81ED, and is
            // stored as 0x81ED0000.
            info.external_fa = static_cast<uLong>(entry.mode | 0100000) << 16;  // regular file
            madeBy = (3u << 8) | 20;                                            // made on Unix
        }
        const bool raw = entry.declaredSize != 0;
        ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                           nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, raw ? 1 : 0,
                                           -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                           0, madeBy, 0, 0) == ZIP_OK;
        const std::string data = raw ? Deflate(entry.content) : entry.content;
        // Even empty content deflates to a few bytes, so an empty result in raw mode means
        // compression failed.
        ok = ok && !(raw && data.empty()) &&
             zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
        if (raw) {
            // The smaller size keeps the CRC inside the content: 100 bytes declared as 1000 are
            // summed over 100, and declared as 10 over 10.
            const std::size_t counted =
                std::min<std::size_t>(entry.declaredSize, entry.content.size());
            const uLong crc =
                crc32_z(0, reinterpret_cast<const Bytef*>(entry.content.data()), counted);
            ok = ok && zipCloseFileInZipRaw64(zip, entry.declaredSize, crc) == ZIP_OK;
        } else {
            ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
        }
    }
    // zipClose stands first so that it runs, and releases the handle, even after an entry has
    // failed.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace corvane::test
