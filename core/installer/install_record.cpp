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
#include <set>
#include <system_error>

#include "archiver/entry_guard.h"
#include "core/installer/inside_path.h"
#include "core/process/write_all.h"
#include "core/text/json_escape.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kRecordFormat = 1;
// A record is a list of names: far below this even for a game of a million files.
constexpr std::uintmax_t kRecordLimit = 256u << 20;
// A record nests three levels (the record, its files, a file); a journal holding it, four.
constexpr std::size_t kRecordNesting = 16;
constexpr std::string_view kStagingFolderName = ".corvane-staging";

std::string Crc32Text(std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIX32, crc);
    return text;
}

bool ParseCrc32(const std::string& text, std::uint32_t& crc) {
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    crc = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

std::string FirstComponent(std::string_view path) {
    return std::string(path.substr(0, path.find('/')));
}

bool ReadWhole(const fs::path& path, std::string& text, std::string& error) {
    // Never waited on: a FIFO or a device under the record's name is refused at once.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::string("cannot read the record: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > kRecordLimit) {
        close(fd);
        error = "the record is not a regular file of a sensible size";
        return false;
    }
    text.clear();
    char block[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || text.size() > kRecordLimit) {
            close(fd);
            if (n < 0) {
                error = std::string("cannot read the record: ") + std::strerror(errno);
                return false;
            }
            return true;
        }
        text.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace

bool SameIdentity(const PackageIdentity& recorded, const PackageIdentity& offered) {
    if (!offered.digest.empty()) {
        return recorded.digest == offered.digest;
    }
    if (recorded.size != offered.size || offered.size == 0) {
        return false;
    }
    if (!offered.etag.empty() || !recorded.etag.empty()) {
        return recorded.etag == offered.etag && !offered.etag.empty();
    }
    return !offered.lastModified.empty() && recorded.lastModified == offered.lastModified;
}

fs::path RecordPath(const fs::path& installDir) {
    return installDir / std::string(kRecordFolderName) / std::string(kRecordFileName);
}

bool RecordablePath(std::string_view path) {
    if (!archiver::CheckEntryPath(path).empty() || archiver::CleanEntryPath(path) != path ||
        path.find('\\') != std::string_view::npos) {
        return false;
    }
    const std::string first = FirstComponent(path);
    return first != kRecordFolderName && first != kStagingFolderName;
}

std::string InstallRecordJson(const InstallRecord& record) {
    Json files = Json::array();
    for (const RecordedFile& file : record.files) {
        Json entry = {{"path", file.path}, {"size", file.size}, {"crc32", Crc32Text(file.crc32)}};
        if (file.mtimeNs != 0) {
            entry["mtimeNs"] = file.mtimeNs;
        }
        files.push_back(std::move(entry));
    }
    const Json json = {{"format", kRecordFormat},
                       {"package",
                        {{"digest", record.package.digest},
                         {"size", record.package.size},
                         {"etag", record.package.etag},
                         {"lastModified", record.package.lastModified}}},
                       {"files", std::move(files)}};
    // Names that are not UTF-8 are kept byte for byte rather than refused.
    return json.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseInstallRecord(std::string_view text, InstallRecord& record, std::string& error) {
    record = {};
    if (!JsonNestingWithin(text, kRecordNesting)) {
        error = "the record is not valid JSON (nested too deep)";
        return false;
    }
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        error = "the record is not valid JSON";
        return false;
    }
    // A record refused is no record: nothing read before the fault is handed back.
    auto fail = [&error, &record](std::string why) {
        error = "the record is not of the expected form: " + why;
        record = {};
        return false;
    };
    if (!json.is_object() || !json.contains("format") || json["format"] != kRecordFormat) {
        return fail("no \"format\": 1");
    }
    const Json* package = json.contains("package") ? &json["package"] : nullptr;
    if (package == nullptr || !package->is_object() || !(*package)["digest"].is_string() ||
        !(*package)["size"].is_number_unsigned() || !(*package)["etag"].is_string() ||
        !(*package)["lastModified"].is_string()) {
        return fail("\"package\" lacks its digest, size, etag or lastModified");
    }
    record.package.digest = (*package)["digest"].get<std::string>();
    record.package.size = (*package)["size"].get<std::uint64_t>();
    record.package.etag = (*package)["etag"].get<std::string>();
    record.package.lastModified = (*package)["lastModified"].get<std::string>();
    if (!json.contains("files") || !json["files"].is_array()) {
        return fail("no \"files\" list");
    }
    std::set<std::string> seen;
    for (const Json& entry : json["files"]) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string() ||
            !entry.contains("size") || !entry["size"].is_number_unsigned() ||
            !entry.contains("crc32") || !entry["crc32"].is_string()) {
            return fail("a file lacks its path, size or crc32");
        }
        RecordedFile file;
        file.path = entry["path"].get<std::string>();
        file.size = entry["size"].get<std::uint64_t>();
        if (!ParseCrc32(entry["crc32"].get<std::string>(), file.crc32)) {
            return fail("the crc32 of \"" + file.path + "\" is not 8 hexadecimal digits");
        }
        if (entry.contains("mtimeNs")) {
            if (!entry["mtimeNs"].is_number_integer()) {
                return fail("the time of \"" + file.path + "\" is not a number");
            }
            file.mtimeNs = entry["mtimeNs"].get<std::int64_t>();
        }
        if (!RecordablePath(file.path)) {
            error = "the record names \"" + file.path +
                    "\", which is not a plain path inside the install folder (edited by hand?)";
            record = {};
            return false;
        }
        if (!seen.insert(file.path).second) {
            return fail("\"" + file.path + "\" is listed twice");
        }
        record.files.push_back(std::move(file));
    }
    return true;
}

RecordState LoadInstallRecord(const fs::path& installDir, InstallRecord& record,
                              std::string& error) {
    record = {};
    const fs::path path = RecordPath(installDir);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return RecordState::Missing;
    }
    std::string text;
    if (!ReadWhole(path, text, error)) {
        return RecordState::Invalid;
    }
    if (!ParseInstallRecord(text, record, error)) {
        record = {};
        return RecordState::Invalid;
    }
    return RecordState::Loaded;
}

bool WriteInstallRecord(const fs::path& installDir, const InstallRecord& record,
                        std::string& error) {
    const fs::path folder = installDir / std::string(kRecordFolderName);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = folder.string() + " is not a folder";
        return false;
    }
    const fs::path target = folder / std::string(kRecordFileName);
    const fs::path temporary =
        folder / (std::string(kRecordFileName) + ".tmp-" + std::to_string(getpid()));
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = InstallRecordJson(record);
    const bool written = WriteAll(fd, text) && fsync(fd) == 0;
    const int saved = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        error = "cannot write the record: " + std::string(std::strerror(written ? errno : saved));
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself is made durable, so a power cut leaves the old record or the new.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void RemoveInstallRecord(const fs::path& installDir) {
    unlink(RecordPath(installDir).c_str());
}

bool FileCrc32(const fs::path& path, std::uint32_t& crc, std::uint64_t& size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    return fd >= 0 && DescriptorCrc32(fd, crc, size);
}

bool DescriptorCrc32(int fd, std::uint32_t& crc, std::uint64_t& size) {
    std::vector<unsigned char> block(1 << 20);
    uLong sum = crc32_z(0, nullptr, 0);
    size = 0;
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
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
    for (const RecordedFile& file : record.files) {
        // Reached as the extraction wrote it: a file behind a folder that became a link to
        // elsewhere is no file of this installation, and is not read.
        struct stat info {};
        if (!StatInside(installDir, file.path, info)) {
            damage.push_back({file.path, errno == ENOENT || errno == ENOTDIR
                                             ? FileDamage::Kind::Missing
                                             : FileDamage::Kind::Damaged});
            continue;
        }
        if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != file.size) {
            damage.push_back({file.path, FileDamage::Kind::Damaged});
            continue;
        }
        const std::int64_t mtimeNs =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        if (!thorough && file.mtimeNs != 0 && mtimeNs == file.mtimeNs) {
            continue;
        }
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        const int fd = OpenInside(installDir, file.path);
        if (fd < 0 || !DescriptorCrc32(fd, crc, size) || crc != file.crc32 || size != file.size) {
            damage.push_back({file.path, FileDamage::Kind::Damaged});
        }
    }
    return damage;
}

}  // namespace corvane
