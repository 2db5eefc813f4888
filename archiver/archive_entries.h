#pragma once

// What the two libarchive readers share: names read in UTF-8 and one entry written below the
// target through SafeWriter.

#include <locale.h>

#include <cstdint>
#include <string>

#include "archiver/command_line.h"
#include "archiver/extraction.h"
#include "archiver/safe_writer.h"

struct archive;
struct archive_entry;

namespace corvane::archiver {

// Names are converted by libarchive into the thread's locale; while this object lives the
// thread works in UTF-8 whatever the program's locale is, so every name arrives as UTF-8.
class Utf8Locale {
  public:
    Utf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (locale_ != nullptr) {
            previous_ = uselocale(locale_);
        }
    }
    ~Utf8Locale() {
        if (locale_ != nullptr) {
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

  private:
    locale_t locale_;
    locale_t previous_ = nullptr;
};

// The entry's name as libarchive gives it, in UTF-8 when it can.
std::string EntryName(archive_entry* entry);

// What became of one entry.
struct EntryWrite {
    bool ok = true;          // false with `error` set
    bool skipped = false;    // the overwrite mode kept an existing file
    bool cancelled = false;  // the events said stop
    bool isFile = false;     // a regular file, of `size` bytes
    std::uint64_t size = 0;
    std::string error;
};

// Writes the entry, whose name CheckEntryPath accepted, at `path` (its clean form): a
// directory, a file with its data, a symbolic link whose target stays inside, or a hard link
// to an earlier entry; any other type is refused. A data block libarchive answers with a
// warning (a CRC that does not match) fails the file, and so does data past the size the
// entry declares, before any of it is written. Progress is measured on the archive:
// the bytes read of it against `archiveSize`.
EntryWrite WriteEntry(archive* a, archive_entry* entry, const std::string& path, SafeWriter& writer,
                      OverwriteMode overwrite, ExtractionEvents& events, std::uint64_t archiveSize);

}  // namespace corvane::archiver
