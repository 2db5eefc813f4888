/*
 * Turns an installation's record into JSON, stores it, and compares the files on disk with it.
 * WriteInstallRecordJson is the one writer: its pieces go either into a string or to the
 * descriptor that WriteFileDurably supplies. Parsing is left to the record reader, with
 * LoadInstallRecord first telling a missing record from one to be read. CheckInstallation moves
 * from cheap tests to costly ones, from status, size and time to the CRC32 of the content, and
 * VerifyInstallation gathers what it reports into a list.
 */
#include "core/installer/install_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "archiver/entry_guard.h"
#include "core/installer/inside_path.h"
#include "core/installer/record_reader.h"
#include "core/platform/durable_file.h"
#include "core/process/write_all.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kStagingFolderName = ".corvane-staging";

// Pads to eight upper-case hex digits, so 0xBEEF becomes "0000BEEF"; the ninth char holds the
// terminator.
std::string Crc32Text(std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIX32, crc);
    return text;
}

// Without a slash, find gives npos and substr returns the whole path, so "a/b" and "a" both yield
// "a".
std::string FirstComponent(std::string_view path) {
    return std::string(path.substr(0, path.find('/')));
}

// `text` as a JSON string. A name that is not UTF-8 has its faulty bytes replaced, so the
// record stays a file every JSON reader takes.
void AppendJsonString(std::string& out, const std::string& text) {
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// An offered digest decides alone, whatever the sizes and ETags say. A digest found only in the
// record is ignored, and a size of 0 counts as unknown and matches nothing.
bool SameIdentity(const PackageIdentity& recorded, const PackageIdentity& offered) {
    if (!offered.digest.empty()) {
        return recorded.digest == offered.digest;
    }
    if (recorded.size != offered.size || offered.size == 0) {
        return false;
    }
    // One ETag on either side is enough to settle the matter here: if the other side has none the
    // packages differ, even with equal Last-Modified texts.
    if (!offered.etag.empty() || !recorded.etag.empty()) {
        return recorded.etag == offered.etag && !offered.etag.empty();
    }
    return !offered.lastModified.empty() && recorded.lastModified == offered.lastModified;
}

fs::path RecordPath(const fs::path& installDir) {
    return installDir / std::string(kRecordFolderName) / std::string(kRecordFileName);
}

// The path must come out of CleanEntryPath unchanged, so a spelling that would need tidying is
// refused rather than corrected. Only the first component is held against the program's folders:
// ".corvane/x" fails that test, "data/.corvane" does not.
bool RecordablePath(std::string_view path) {
    if (!archiver::CheckEntryPath(path).empty() || archiver::CleanEntryPath(path) != path ||
        path.find('\\') != std::string_view::npos) {
        return false;
    }
    const std::string first = FirstComponent(path);
    return first != kRecordFolderName && first != kStagingFolderName;
}

bool WriteInstallRecordJson(const InstallRecord& record,
                            const std::function<bool(std::string_view)>& sink) {
    // Written a file to a line and handed on in pieces, without building a tree or one text
    // of the whole: a record of a hundred thousand files costs its pieces' memory only.
    constexpr std::size_t kPiece = 64u << 10;
    std::string out = "{\"format\": 1, \"package\": {\"digest\": ";
    AppendJsonString(out, record.package.digest);
    out += ", \"size\": " + std::to_string(record.package.size) + ", \"etag\": ";
    AppendJsonString(out, record.package.etag);
    out += ", \"lastModified\": ";
    AppendJsonString(out, record.package.lastModified);
    out += "},\n\"files\": [";
    // The first file gets a bare line break and later ones a comma before it, so no comma trails
    // the last entry.
    const char* separator = "\n";
    for (const RecordedFile& file : record.files) {
        out += separator;
        separator = ",\n";
        out += "{\"path\": ";
        AppendJsonString(out, file.path);
        out += ", \"size\": " + std::to_string(file.size) + ", \"crc32\": \"" +
               Crc32Text(file.crc32) + "\"";
        // An unknown time is left out of the text rather than written as 0.
        if (file.mtimeNs != 0) {
            out += ", \"mtimeNs\": " + std::to_string(file.mtimeNs);
        }
        out += "}";
        // Tested after a whole entry, so a piece can run past 64 KiB by part of one entry, but no
        // entry is split between pieces.
        if (out.size() >= kPiece) {
            if (!sink(out)) {
                return false;
            }
            out.clear();
        }
    }
    // The closing text is still unsent here, so the sink is called at least once, even for a
    // record without files.
    out += "\n]}\n";
    return sink(out);
}

std::string InstallRecordJson(const InstallRecord& record) {
    std::string text;
    WriteInstallRecordJson(record, [&text](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

bool ParseInstallRecord(std::string_view text, InstallRecord& record, std::string& error) {
    return ReadInstallRecordText(text, record, error);
}

RecordState LoadInstallRecord(const fs::path& installDir, InstallRecord& record,
                              std::string& error) {
    record = {};
    const fs::path path = RecordPath(installDir);
    struct stat info {};
    // Only ENOENT means there is no record. lstat also finds a dangling link, which therefore goes
    // to the reader instead of passing for a missing record.
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return RecordState::Missing;
    }
    return ReadInstallRecordFile(path.string(), record, error) ? RecordState::Loaded
                                                               : RecordState::Invalid;
}

bool WriteInstallRecord(const fs::path& installDir, const InstallRecord& record,
                        std::string& error) {
    const fs::path folder = installDir / std::string(kRecordFolderName);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // EEXIST above says only that the name is taken; lstat tells a real folder from a link or a
    // file.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = folder.string() + " is not a folder";
        return false;
    }
    return WriteFileDurably(
        folder / std::string(kRecordFileName),
        [&record](int fd) {
            return WriteInstallRecordJson(
                record, [fd](std::string_view piece) { return WriteAll(fd, piece); });
        },
        error);
}

void RemoveInstallRecord(const fs::path& installDir) {
    unlink(RecordPath(installDir).c_str());
}

bool FileCrc32(const fs::path& path, std::uint32_t& crc, std::uint64_t& size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // DescriptorCrc32 takes over the descriptor and closes it on success and failure alike, so
    // nothing is closed here.
    return fd >= 0 && DescriptorCrc32(fd, crc, size);
}

// Reads from the descriptor's current position to the end in blocks of 1 MiB. When a read fails,
// `crc` is left untouched while `size` holds the bytes counted so far, so use neither after false.
bool DescriptorCrc32(int fd, std::uint32_t& crc, std::uint64_t& size) {
    std::vector<unsigned char> block(1 << 20);
    uLong sum = crc32_z(0, nullptr, 0);
    size = 0;
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        // A read interrupted by a signal is tried again, not taken for a failure.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        sum = crc32_z(sum, block.data(), static_cast<std::size_t>(n));
        size += static_cast<std::uint64_t>(n);
    }
    close(fd);
    crc = static_cast<std::uint32_t>(sum);
    return true;
}

std::vector<FileDamage> VerifyInstallation(const fs::path& installDir, const InstallRecord& record,
                                           bool thorough) {
    std::vector<FileDamage> damage;
    CheckInstallation(installDir, record, thorough,
                      [&damage](const RecordedFile& file, FileDamage::Kind kind) {
                          damage.push_back({file.path, kind});
                      });
    return damage;
}

void CheckInstallation(const fs::path& installDir, const InstallRecord& record, bool thorough,
                       const std::function<void(const RecordedFile&, FileDamage::Kind)>& found) {
    for (const RecordedFile& file : record.files) {
        // Reached as the extraction wrote it: a file behind a folder that became a link to
        // elsewhere is no file of this installation, and is not read.
        struct stat info {};
        if (!StatInside(installDir, file.path, info)) {
            // errno is StatInside's. A missing name, or a file where a folder should be, means the
            // recorded file cannot be there; other failures, such as denied access, count as
            // damage.
            found(file, errno == ENOENT || errno == ENOTDIR ? FileDamage::Kind::Missing
                                                            : FileDamage::Kind::Damaged);
            continue;
        }
        if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != file.size) {
            found(file, FileDamage::Kind::Damaged);
            continue;
        }
        // Must match the unit of the recorded time: 5 s and 7 ns give 5000000007.
        const std::int64_t mtimeNs =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        // A differing time is not damage in itself: the file goes on to the CRC32 and passes if
        // its content is unchanged. A recorded time of 0 never takes this shortcut.
        if (!thorough && file.mtimeNs != 0 && mtimeNs == file.mtimeNs) {
            continue;
        }
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        const int fd = OpenInside(installDir, file.path);
        // The order matters, as `crc` and `size` mean something only after a successful read. The
        // size is compared again because the file may have changed since its status was taken.
        if (fd < 0 || !DescriptorCrc32(fd, crc, size) || crc != file.crc32 || size != file.size) {
            found(file, FileDamage::Kind::Damaged);
        }
    }
}

}  // namespace corvane
