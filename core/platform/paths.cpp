#include "core/platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/text/encoding.h"

namespace corvane {
namespace {

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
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

Text DataHomePath() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        base = HomeDirectory() + "/.local/share";
    }
    if (base.back() != '/') {
        base += '/';
    }
    return Utf8ToGbk(base);
}

Text WorkDirPath(std::string_view name) {
    Text path = DataHomePath() + "datatemp";
    if (!name.empty()) {
        path += '/';
        path += name;
    }
    return path;
}

bool DirectoryExists(std::string_view path) {
    return IsOfType(path, S_IFDIR);
}

bool FileExists(std::string_view path) {
    return IsOfType(path, S_IFREG);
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
