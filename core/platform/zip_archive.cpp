#include "core/platform/zip_archive.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/paths.h"

namespace corvane {
namespace {

struct ZipCloser {
    void operator()(void* handle) const { unzClose(handle); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

// A relative name without "." or ".." components: the only kind that stays inside the target.
bool IsContainedName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) {
        return false;
    }
    std::size_t from = 0;
    while (from <= name.size()) {
        std::size_t end = name.find('/', from);
        std::string part = name.substr(from, end == std::string::npos ? end : end - from);
        if (part == "." || part == "..") {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
    return true;
}

// Creates the directories of `relative` (which must exist as real directories, not links)
// under `root`.
bool MakeParents(const std::filesystem::path& root, const std::filesystem::path& relative) {
    std::filesystem::path at = root;
    for (const auto& part : relative.parent_path()) {
        at /= part;
        ::mkdir(at.c_str(), 0755);
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return false;
        }
    }
    return true;
}

bool WriteEntry(unzFile zip, const std::filesystem::path& target, mode_t mode) {
    // A fresh file: an existing one (or a link planted in its place) is removed first, so a
    // running engine from an earlier start keeps its old image and nothing is followed.
    ::unlink(target.c_str());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = unzOpenCurrentFile(zip) == UNZ_OK;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        for (int done = 0; done < n;) {
            ssize_t written = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (written <= 0) {
                ok = false;
                break;
            }
            done += static_cast<int>(written);
        }
    }
    // Closing checks the entry's CRC once it has been read to the end.
    if (unzCloseCurrentFile(zip) != UNZ_OK) {
        ok = false;
    }
    if (::close(fd) != 0) {
        ok = false;
    }
    ::chmod(target.c_str(), mode);  // the umask must not strip the engine's execute bit
    return ok;
}

}  // namespace

bool ExtractZip(std::string_view zipPath, std::string_view targetDir) {
    const std::filesystem::path archive = FsPath(zipPath);
    const std::filesystem::path root = FsPath(targetDir);
    ZipHandle zip(unzOpen64(archive.c_str()));
    if (!zip) {
        return false;
    }
    bool all = true;
    for (int status = unzGoToFirstFile(zip.get()); status == UNZ_OK;
         status = unzGoToNextFile(zip.get())) {
        unz_file_info64 info{};
        char name[4096];
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            all = false;
            continue;
        }
        std::string entry = name;
        bool directory = !entry.empty() && entry.back() == '/';
        if (directory) {
            entry.pop_back();
        }
        if (!IsContainedName(entry)) {
            all = false;
            continue;
        }
        std::filesystem::path relative(entry);
        if (!MakeParents(root, directory ? relative / "x" : relative)) {
            all = false;
            continue;
        }
        if (directory) {
            continue;
        }
        // Archives made on Unix keep the file mode in the high half of the external
        // attributes; others get an ordinary file's mode.
        constexpr unsigned kMadeOnUnix = 3;
        mode_t mode = 0644;
        if ((info.version >> 8) == kMadeOnUnix && (info.external_fa >> 16) != 0) {
            mode = static_cast<mode_t>((info.external_fa >> 16) & 0755);
        }
        if (!WriteEntry(zip.get(), root / relative, mode)) {
            all = false;
        }
    }
    return all;
}

bool IsSystem64Bit() {
    utsname name{};
    if (::uname(&name) != 0) {
        return sizeof(void*) == 8;
    }
    std::string machine = name.machine;
    return machine.find("64") != std::string::npos || machine == "s390x";
}

}  // namespace corvane
