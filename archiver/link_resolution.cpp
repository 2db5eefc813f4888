#include "archiver/link_resolution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

namespace corvane::archiver {

namespace {

// The kernel's own limit on the links met while resolving one path.
constexpr int kMaxLinks = 40;
// A link's target longer than this is not one an archive of ours holds.
constexpr std::size_t kMaxTarget = 4096;

std::vector<std::string> Split(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (i > start) {
                parts.emplace_back(path.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return parts;
}

enum class Kind { Missing, Directory, Link, Other };

struct Found {
    Kind kind = Kind::Missing;
    std::string target;  // of a link
};

// What `path` (components below the layer) is in one layer; its parents are opened one by one
// without following links, so a link on the way counts as the name being absent there.
Found LookUpIn(int layer, const std::vector<std::string>& path) {
    Found found;
    int dir = dup(layer);
    for (std::size_t i = 0; dir >= 0 && i + 1 < path.size(); ++i) {
        const int next =
            openat(dir, path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
    }
    if (dir < 0) {
        return found;
    }
    struct stat info {};
    if (fstatat(dir, path.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) {
            found.kind = Kind::Directory;
        } else if (S_ISLNK(info.st_mode)) {
            found.kind = Kind::Link;
            std::string target(kMaxTarget + 1, '\0');
            const ssize_t n = readlinkat(dir, path.back().c_str(), target.data(), target.size());
            // A link that cannot be read, or one too long, is taken as leading anywhere.
            target.resize(n > 0 && static_cast<std::size_t>(n) <= kMaxTarget
                              ? static_cast<std::size_t>(n)
                              : 0);
            found.target = target.empty() ? "/" : target;
        } else {
            found.kind = Kind::Other;
        }
    }
    close(dir);
    return found;
}

Found LookUp(const LinkTree& tree, const std::vector<std::string>& path) {
    for (const int layer : tree.layers) {
        Found found = LookUpIn(layer, path);
        if (found.kind != Kind::Missing) {
            return found;
        }
    }
    return {};
}

}  // namespace

std::string CheckLinkResolution(const LinkTree& tree, std::string_view linkPath,
                                std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return "symbolic link to an absolute path refused";
    }
    // The link's own directory: written without following links, so it is a real one.
    std::vector<std::string> at = Split(linkPath);
    if (!at.empty()) {
        at.pop_back();
    }
    std::deque<std::string> pending;
    for (std::string& part : Split(target)) {
        pending.push_back(std::move(part));
    }
    bool pastMissing = false;
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            if (pastMissing) {
                return "symbolic link through a name not yet there refused";
            }
            if (at.empty()) {
                return "symbolic link out of the target directory refused";
            }
            at.pop_back();
            continue;
        }
        at.push_back(part);
        if (pastMissing) {
            continue;
        }
        const Found found = LookUp(tree, at);
        if (found.kind == Kind::Missing || found.kind == Kind::Other) {
            // Nothing to follow yet: what comes after is read as written.
            pastMissing = true;
        } else if (found.kind == Kind::Link) {
            if (++links > kMaxLinks) {
                return "symbolic link with too many levels refused";
            }
            if (found.target.front() == '/') {
                return "symbolic link through a link to an absolute path refused";
            }
            at.pop_back();
            const std::vector<std::string> inner = Split(found.target);
            pending.insert(pending.begin(), inner.begin(), inner.end());
        }
    }
    return {};
}

}  // namespace corvane::archiver
