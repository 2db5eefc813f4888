#pragma once

// The record an installation leaves beside the files it installed: which package they came
// from and, for every file, its path, size and CRC32 as the archive's directory gives them.
// It lets a later start tell a current installation from an outdated or damaged one, and an
// update change only what changed. It lives in "<install folder>/.corvane/installed.json".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The folder of the program's own files inside an install folder.
inline constexpr std::string_view kRecordFolderName = ".corvane";
inline constexpr std::string_view kRecordFileName = "installed.json";

// Which package an installation came from. A digest the document names is the identity
// whenever there is one; without it, the size with the server's ETag or Last-Modified.
struct PackageIdentity {
    std::string digest;  // the document's checksum text ("sha-256=hex"), UTF-8; "" when none
    std::uint64_t size = 0;
    std::string etag;          // as the server sent it, quotes included
    std::string lastModified;  // as the server sent it
};

// Whether `recorded` and `offered` name the same package: the same digest when `offered` has
// one; else the same size and the same ETag (or, without ETags, Last-Modified). Without any of
// these nothing is the same.
bool SameIdentity(const PackageIdentity& recorded, const PackageIdentity& offered);

struct RecordedFile {
    std::string path;  // relative, clean, "/" separated, UTF-8
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    // When the installation wrote it (ns since the epoch); 0 when not known. A file whose time
    // differs is read to tell whether it changed.
    std::int64_t mtimeNs = 0;
};

struct InstallRecord {
    PackageIdentity package;
    std::vector<RecordedFile> files;
};

// The record's path for an install folder.
std::filesystem::path RecordPath(const std::filesystem::path& installDir);

enum class RecordState {
    Missing,  // no record: nothing is known of the folder
    Invalid,  // a record that is not the program's (not JSON, edited to escape the folder…)
    Loaded,
};

// Reads the record of `installDir`. Invalid, with the reason in `error`, for a file that is
// not valid JSON or not of the record's form, and for one naming a path that is absolute,
// climbs with "..", names the program's own folder, or comes twice.
RecordState LoadInstallRecord(const std::filesystem::path& installDir, InstallRecord& record,
                              std::string& error);

// Writes the record of `installDir` atomically: a temporary file, flushed to disk, renamed
// over the old record, and the folder flushed. False with the reason in `error`.
bool WriteInstallRecord(const std::filesystem::path& installDir, const InstallRecord& record,
                        std::string& error);

// Removes the record (an installation the program cannot describe must not keep an older
// one's); a missing record is fine.
void RemoveInstallRecord(const std::filesystem::path& installDir);

// The record as text, and back; for the journal of an update, which carries the next record.
std::string InstallRecordJson(const InstallRecord& record);
// The same text handed to `sink` piece by piece; false as soon as `sink` answers false.
bool WriteInstallRecordJson(const InstallRecord& record,
                            const std::function<bool(std::string_view)>& sink);
bool ParseInstallRecord(std::string_view json, InstallRecord& record, std::string& error);

// A file the record lists that is not as recorded.
struct FileDamage {
    enum class Kind { Missing, Damaged };
    std::string path;
    Kind kind = Kind::Missing;
};

// Checks every file the record lists. `thorough`: every file is read and its CRC32 compared;
// otherwise only the sizes are compared, and a file is read only when its time is not the
// one recorded. A link or anything but a regular file where a file is recorded is damaged.
std::vector<FileDamage> VerifyInstallation(const std::filesystem::path& installDir,
                                           const InstallRecord& record, bool thorough);
// The same, each missing or damaged file handed to `found` as it is found rather than kept.
void CheckInstallation(const std::filesystem::path& installDir, const InstallRecord& record,
                       bool thorough,
                       const std::function<void(const RecordedFile&, FileDamage::Kind)>& found);

// The CRC32 of the file at `path` and its size; false when it cannot be read.
bool FileCrc32(const std::filesystem::path& path, std::uint32_t& crc, std::uint64_t& size);
// The same of the file open at `fd`, which it closes.
bool DescriptorCrc32(int fd, std::uint32_t& crc, std::uint64_t& size);

// Whether `path` may appear in a record: relative, clean ("/" separated, no "." or ".."
// components, no empty ones), and outside the program's own folders.
bool RecordablePath(std::string_view path);

}  // namespace corvane
