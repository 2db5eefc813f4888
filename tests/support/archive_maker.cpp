/*
 * Makes input files for archive tests: archives written entry by entry through libarchive, files
 * of repeatable random bytes, and whatever the external 7zz program is asked to do. The archive
 * writer and the 7zz runner report success as a bool.
 */
#include "tests/support/archive_maker.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <random>

#include "tests/support/run_program.h"

namespace corvane::test {

bool WriteArchive(const std::string& path, const std::string& format,
                  const std::vector<ArchiveEntry>& entries) {
    archive* a = archive_write_new();
    const std::string name = format == "tar" ? "pax" : format == "7z" ? "7zip" : format;
    // If the format is unknown the file is not opened; the loop then stops at once and the handle
    // is still closed and freed below.
    bool ok = archive_write_set_format_by_name(a, name.c_str()) == ARCHIVE_OK &&
              archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const ArchiveEntry& e : entries) {
        if (!ok) {
            break;
        }
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        // A fixed time keeps the entries independent of when the tests run.
        archive_entry_set_mtime(entry, 1700000000, 0);
        if (e.kind == ArchiveEntry::Directory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.kind == ArchiveEntry::HardLink) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_hardlink(entry, e.linkTarget.c_str());
        } else if (e.kind == ArchiveEntry::Symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.linkTarget.c_str());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size has to be known before the header is written, since formats such as tar
            // store it there.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        // Only ARCHIVE_OK counts, so a libarchive warning also ends the writing.
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        if (ok && e.kind == ArchiveEntry::File && !e.content.empty()) {
            ok = archive_write_data(a, e.content.data(), e.content.size()) ==
                 static_cast<la_ssize_t>(e.content.size());
        }
        // Freed whether or not the write succeeded, as a failure leaves the loop only at the next
        // entry.
        archive_entry_free(entry);
    }
    // The close stands first so that it runs even after a failure. It writes the end of the
    // archive, so its own failure counts too.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// The same seed gives the same bytes on any platform, as the shifts take the low byte first. For
// size 10, the first number fills bytes 0 to 7 and the second gives the last two.
void WriteRandomFile(const std::string& path, std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
            bytes[i + k] = static_cast<char>(value >> (8 * k));
        }
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// Any nonzero exit code gives false, including the 1 that 7-Zip uses for warnings.
bool Run7zz(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"7zz"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, {}, std::chrono::seconds(120)).exitCode == 0;
}

}  // namespace corvane::test
