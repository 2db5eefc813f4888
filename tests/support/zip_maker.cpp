#include "tests/support/zip_maker.h"

#include <minizip/zip.h>
#include <zlib.h>

namespace corvane::test {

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
            info.external_fa = static_cast<uLong>(entry.mode | 0100000) << 16;  // regular file
            madeBy = (3u << 8) | 20;                                            // made on Unix
        }
        ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                           nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                                           -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                           0, madeBy, 0, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, entry.content.data(),
                                       static_cast<unsigned>(entry.content.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace corvane::test
