#include "core/installer/archive_directory.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include "core/platform/paths.h"

namespace corvane {

namespace {

// A directory is read in far less: past this the reader is decoding data (a 7z keeps a
// link's target among the data of its block), and the answer is not worth the wait.
constexpr std::uint64_t kReadBudget = 64 << 20;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The package read through a budget of bytes; seeks and skips cost nothing.
struct BoundedFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t read = 0;
    std::vector<char> buffer = std::vector<char>(1 << 16);

    ~BoundedFile() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

la_ssize_t ReadBounded(archive* a, void* data, const void** block) {
    auto* f = static_cast<BoundedFile*>(data);
    if (f->read >= kReadBudget) {
        archive_set_error(a, EFBIG, "the directory takes too long to read");
        return ARCHIVE_FATAL;
    }
    ssize_t n = -1;
    do {
        n = ::read(f->fd, f->buffer.data(), f->buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        archive_set_error(a, errno, "cannot read the package");
        return ARCHIVE_FATAL;
    }
    f->read += static_cast<std::uint64_t>(n);
    *block = f->buffer.data();
    return n;
}

la_int64_t SeekBounded(archive*, void* data, la_int64_t offset, int whence) {
    const off_t at = lseek(static_cast<BoundedFile*>(data)->fd, offset, whence);
    return at < 0 ? ARCHIVE_FATAL : at;
}

la_int64_t SkipBounded(archive*, void* data, la_int64_t request) {
    auto* f = static_cast<BoundedFile*>(data);
    const off_t at = lseek(f->fd, 0, SEEK_CUR);
    if (at < 0 || request <= 0) {
        return 0;
    }
    const auto left = static_cast<la_int64_t>(f->size - std::min<std::uint64_t>(f->size, at));
    const la_int64_t n = std::min(request, left);
    return lseek(f->fd, n, SEEK_CUR) < 0 ? 0 : n;
}

}  // namespace

bool DeclaredUnpackedBytes(std::string_view packagePath, std::uint64_t& bytes) {
    bytes = 0;
    BoundedFile file;
    file.fd = open(FsPath(packagePath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    file.size = static_cast<std::uint64_t>(info.st_size);
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a) {
        return false;
    }
    // Only the formats whose directory lists every entry with its size: reading a tar's
    // headers would mean decompressing the whole package.
    archive_read_support_format_7zip(a.get());
    archive_read_support_format_zip_seekable(a.get());
    archive_read_set_callback_data(a.get(), &file);
    archive_read_set_read_callback(a.get(), ReadBounded);
    archive_read_set_seek_callback(a.get(), SeekBounded);
    archive_read_set_skip_callback(a.get(), SkipBounded);
    if (archive_read_open1(a.get()) != ARCHIVE_OK) {
        return false;
    }
    std::uint64_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        // A warning is a name that does not convert; only the size matters here.
        if (r < ARCHIVE_WARN) {
            return false;
        }
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            continue;
        }
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) {
            return false;
        }
        const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
        total = size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + size;
    }
    bytes = total;
    return true;
}

}  // namespace corvane
