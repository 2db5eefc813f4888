#include "core/platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/text/encoding.h"

namespace corvane {
namespace {

std::string HomeDirectory(const char* home) {
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/tmp";
}

void MakeDirectory(std::string_view path) {
    // Errors are expected (the directory exists, or a parent is not ours); the final
    // DirectoryExists tells the caller what came of it.
    ::mkdir(FsPath(path).c_str(), 0777);
}

// Whether the path names something of the file type `type` (S_IFDIR, S_IFREG), following
// symbolic links.
bool IsOfType(std::string_view path, mode_t type) {
    if (path.empty()) {
        return false;
    }
    struct stat info {};
    return ::stat(FsPath(path).c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

}  // namespace

std::filesystem::path FsPath(std::string_view text) {
    return std::filesystem::path(GbkToUtf8(text));
}

Text DataHomeFrom(const char* xdgDataHome, const char* home) {
    std::string base;
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
        base = xdgDataHome;
    } else {
        base = HomeDirectory(home) + "/.local/share";
    }
    if (base.back() != '/') {
        base += '/';
    }
    return Utf8ToGbk(base);
}

Text DataHomePath() {
    return DataHomeFrom(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

Text DataFolderPath(std::string_view dataHome, std::string_view applicationId) {
    Text path(dataHome);
    path += applicationId;
    path += '/';
    return path;
}

Text WorkDirPath(std::string_view dataFolder) {
    Text path(dataFolder);
    path += "datatemp";
    return path;
}

Text WithTrailingSeparator(std::string_view directory) {
    Text text(directory);
    // A GBK character's second byte is never "/", so the last byte tells.
    if (!text.empty() && text.back() != '/') {
        text += '/';
    }
    return text;
}

Text WorkDirFile(std::string_view workDir, std::string_view name) {
    Text path(workDir);
    path += '/';
    path += name;
    return path;
}

bool DirectoryExists(std::string_view path) {
    return IsOfType(path, S_IFDIR);
}

bool FileExists(std::string_view path) {
    return IsOfType(path, S_IFREG);
}

bool DirectoryIsWritable(std::string_view path) {
    // Write and search permission are what creating a file in a directory takes.
    return DirectoryExists(path) &&
           ::faccessat(AT_FDCWD, FsPath(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool CreateDirectoryPath(std::string_view path) {
    if (path.size() < 3) {
        return DirectoryExists(path);
    }
    bool first = true;
    for (std::size_t i = 0; i < path.size();
         i += static_cast<unsigned char>(path[i]) >= 0x80 ? 2 : 1) {
        if (path[i] != '/') {
            continue;
        }
        if (first) {
            first = false;
            continue;
        }
        MakeDirectory(path.substr(0, i));
    }
    MakeDirectory(path);
    return DirectoryExists(path);
}

}  // namespace corvane
