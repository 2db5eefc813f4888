// The in-process engine: libarchive reads, SafeWriter writes.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "archiver/archive_entries.h"
#include "archiver/entry_guard.h"
#include "archiver/extraction.h"
#include "archiver/safe_writer.h"
#include "core/process/write_all.h"

namespace corvane::archiver {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Copies the entry's data blocks to fd, honouring the offsets libarchive gives for sparse
// files. Answers false with `error` set, or with `cancelled` set when events said stop.
// Overall progress is measured on the archive file: the bytes read of it against its size.
// With `limited`, `size` is what the archive's directory declares, and no byte goes past it:
// an entry that inflates to more than it declared could otherwise fill the disk before its
// CRC is ever checked.
bool CopyData(archive* a, int fd, std::uint64_t size, bool limited, ExtractionEvents& events,
              std::uint64_t archiveSize, bool& cancelled, std::string& error) {
    std::uint64_t written = 0;
    std::int64_t end = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &length, &offset);
        if (r == ARCHIVE_EOF) {
            break;
        }
        // A warning here is a CRC or size that does not match: the data is not what was packed.
        if (r != ARCHIVE_OK) {
            error = archive_error_string(a) ? archive_error_string(a) : "Data Error";
            return false;
        }
        if (limited && (offset < 0 || static_cast<std::uint64_t>(offset) > size ||
                        length > size - static_cast<std::uint64_t>(offset))) {
            error = "Data beyond the size the archive declares";
            return false;
        }
        if (offset != end && lseek(fd, offset, SEEK_SET) < 0) {
            error = std::string("Cannot seek: ") + std::strerror(errno);
            return false;
        }
        if (!WriteAll(fd, std::string_view(static_cast<const char*>(block), length))) {
            error = std::string("Cannot write: ") + std::strerror(errno);
            return false;
        }
        end = offset + static_cast<std::int64_t>(length);
        written += length;
        const auto consumed = static_cast<std::uint64_t>(archive_filter_bytes(a, -1));
        if (!events.Progress(std::min(written, size), std::min(consumed, archiveSize),
                             archiveSize)) {
            cancelled = true;
            return false;
        }
    }
    // A sparse file may end in a hole that no block covers.
    if (static_cast<std::uint64_t>(end) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = std::string("Cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Formats that any file of zeros, or an empty one, passes for: zero blocks are the end mark of
// an empty tar archive. Without a single entry such a file is no archive, and "installing" it
// would leave nothing but an empty folder.
bool IsNoArchive(int format) {
    const int base = format & ARCHIVE_FORMAT_BASE_MASK;
    return base == ARCHIVE_FORMAT_TAR || base == ARCHIVE_FORMAT_EMPTY;
}

void SetTimes(int fd, archive_entry* entry) {
    if (!archive_entry_mtime_is_set(entry)) {
        return;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = archive_entry_mtime(entry);
    times[1].tv_nsec = archive_entry_mtime_nsec(entry);
    futimens(fd, times);
}

}  // namespace

std::string EntryName(archive_entry* entry) {
    const char* raw = archive_entry_pathname_utf8(entry);
    if (raw == nullptr) {
        raw = archive_entry_pathname(entry);
    }
    return raw ? raw : "";
}

EntryWrite WriteEntry(archive* a, archive_entry* entry, const std::string& path, SafeWriter& writer,
                      OverwriteMode overwrite, ExtractionEvents& events,
                      std::uint64_t archiveSize) {
    EntryWrite w;
    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink_utf8(entry);
    if (hardlink == nullptr) {
        hardlink = archive_entry_hardlink(entry);
    }
    if (hardlink != nullptr) {
        w.error = CheckEntryPath(hardlink);
        w.ok = w.error.empty() && writer.MakeHardLink(path, CleanEntryPath(hardlink), w.error);
    } else if (type == AE_IFDIR) {
        w.ok = writer.MakeDirectory(path, w.error);
    } else if (type == AE_IFLNK) {
        const char* rawTarget = archive_entry_symlink_utf8(entry);
        const std::string target = rawTarget ? rawTarget : "";
        w.error = CheckLinkTarget(path, target);
        w.ok = w.error.empty() && writer.MakeSymlink(path, target, w.error);
    } else if (type == AE_IFREG || type == 0) {
        w.isFile = true;
        const bool declared = archive_entry_size_is_set(entry) != 0;
        w.size =
            declared
                ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0))
                : 0;
        std::string written;
        const mode_t mode = (archive_entry_perm(entry) & 0777) | 0600;
        const int fd = writer.CreateFile(path, mode, overwrite, w.skipped, written, w.error);
        if (w.skipped) {
            return w;
        }
        w.ok = fd >= 0;
        if (w.ok && !events.FileBegins(EntryName(entry), written, w.size)) {
            w.cancelled = true;
        }
        if (w.ok && !w.cancelled) {
            w.ok = CopyData(a, fd, w.size, declared, events, archiveSize, w.cancelled, w.error);
            SetTimes(fd, entry);
        }
        if (fd >= 0 && close(fd) != 0 && w.ok) {
            w.ok = false;
            w.error = std::string("Cannot write: ") + std::strerror(errno);
        }
    } else {
        w.error = "unsupported entry type refused";
        w.ok = false;
    }
    return w;
}

void ExtractWithLibarchive(const ExtractRequest& request, ExtractionEvents& events,
                           ExtractionOutcome& outcome) {
    Utf8Locale utf8;
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_all(a.get());
    // A zip entry without the UTF-8 flag names itself in the code page of the system that
    // made it; the packages this program installs come from systems that use code page 936.
    archive_read_set_format_option(a.get(), "zip", "hdrcharset", "CP936");
    if (request.hasPassword) {
        archive_read_add_passphrase(a.get(), request.password.c_str());
    }
    if (archive_read_open_filename(a.get(), request.archivePath.c_str(), kReadBlock) !=
        ARCHIVE_OK) {
        const char* why = archive_error_string(a.get());
        outcome.errors.push_back("Cannot open the file as archive : " + request.archivePath +
                                 (why ? std::string(" : ") + why : std::string()));
        return;
    }
    SafeWriter writer;
    std::string error;
    if (!writer.Open(request.targetDir, error)) {
        outcome.errors.push_back(error);
        return;
    }
    if (!events.Progress(0, 0, 0)) {
        outcome.cancelled = true;
        return;
    }
    struct stat archiveInfo {};
    const std::uint64_t archiveSize = stat(request.archivePath.c_str(), &archiveInfo) == 0
                                          ? static_cast<std::uint64_t>(archiveInfo.st_size)
                                          : 0;
    std::uint64_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        if (r < ARCHIVE_WARN) {
            const char* why = archive_error_string(a.get());
            outcome.errors.push_back(std::string("Headers Error : ") + (why ? why : ""));
            return;
        }
        ++entries;
        const std::string name = EntryName(entry);
        if (std::string why = CheckEntryPath(name); !why.empty()) {
            outcome.errors.push_back(why + " : " + name);
            continue;
        }
        const std::string path = CleanEntryPath(name);
        if (!IsIncluded(request, path)) {
            continue;
        }
        const EntryWrite w =
            WriteEntry(a.get(), entry, path, writer, request.overwrite, events, archiveSize);
        if (w.cancelled) {
            outcome.cancelled = true;
            return;
        }
        if (!w.ok) {
            outcome.errors.push_back(w.error + " : " + name);
        } else if (w.isFile && !w.skipped) {
            ++outcome.files;
            outcome.bytes += w.size;
        }
    }
    if (entries == 0 && IsNoArchive(archive_format(a.get()))) {
        outcome.errors.push_back("Cannot open the file as archive : " + request.archivePath);
    }
}

}  // namespace corvane::archiver
