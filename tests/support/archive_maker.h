#pragma once

// Archives made by tests: crafted ones with libarchive's writer, which takes any entry name
// and link, and real 7-Zip archives made by 7zz from a directory.

#include <string>
#include <vector>

namespace corvane::test {

struct ArchiveEntry {
    std::string name;     // as stored: may hold "..", start with "/", anything
    std::string content;  // of a file
    enum Kind { File, Directory, Symlink, HardLink } kind = File;
    std::string linkTarget;  // of a symbolic link; for a hard link, the entry it names
};

inline ArchiveEntry FileEntry(std::string name, std::string content) {
    return {std::move(name), std::move(content), ArchiveEntry::File, {}};
}
inline ArchiveEntry DirEntry(std::string name) {
    return {std::move(name), {}, ArchiveEntry::Directory, {}};
}
inline ArchiveEntry LinkEntry(std::string name, std::string target) {
    return {std::move(name), {}, ArchiveEntry::Symlink, std::move(target)};
}

// Writes the entries in order into a "zip", "tar" or "7z" archive at path; false on failure.
bool WriteArchive(const std::string& path, const std::string& format,
                  const std::vector<ArchiveEntry>& entries);

// Writes `size` bytes that do not compress to path.
void WriteRandomFile(const std::string& path, std::size_t size, unsigned seed);

// Runs 7zz with `arguments` (after "7zz"); true when it exits with 0.
bool Run7zz(const std::vector<std::string>& arguments);

}  // namespace corvane::test
