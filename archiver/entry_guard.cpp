/*
 * Decides from the text of names alone whether an archive entry or symbolic link may be created;
 * the file system is not consulted. The checks return a reason for refusal, or an empty string to
 * accept. An entry name is meant to pass CheckEntryPath, then be rewritten by CleanEntryPath,
 * whose result is the form CheckLinkTarget expects for a link's own path.
 */
#include "archiver/entry_guard.h"

#include <vector>

namespace corvane::archiver {

namespace {

// Runs one step past the end so that the last component is stored too; "a//b\c" gives "a", "b" and
// "c". The views point into `path`, which must outlive them.
std::vector<std::string_view> Components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i > start) {
                parts.push_back(path.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return parts;
}

bool IsAbsolute(std::string_view path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
        return true;
    }
    // A drive letter: the archive was made on Windows with a full path.
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace

std::string CheckEntryPath(std::string_view path) {
    if (IsAbsolute(path)) {
        return "absolute path refused";
    }
    bool any = false;
    for (std::string_view part : Components(path)) {
        if (part == "..") {
            return "path with \"..\" refused";
        }
        // A name made only of "." and separators, such as "./", leaves nothing to create and is
        // refused as empty.
        any = any || part != ".";
    }
    return any ? std::string() : "empty path refused";
}

std::string CleanEntryPath(std::string_view path) {
    std::string clean;
    for (std::string_view part : Components(path)) {
        if (part == ".") {
            continue;
        }
        if (!clean.empty()) {
            clean += '/';
        }
        clean += part;
    }
    return clean;
}

std::string CheckLinkTarget(std::string_view linkPath, std::string_view target) {
    if (target.empty() || IsAbsolute(target)) {
        return "symbolic link to an absolute path refused";
    }
    // Depth of the link's directory below the target directory; every ".." climbs one level
    // and must never climb above it.
    long depth = static_cast<long>(Components(linkPath).size()) - 1;
    // Tested at each step, not just at the end. For the link "a/b/link" the depth starts at 2:
    // "../../x" goes 1, 0, 1 and passes, while "../../../x" reaches -1 and is refused.
    for (std::string_view part : Components(target)) {
        if (part == "..") {
            if (--depth < 0) {
                return "symbolic link out of the target directory refused";
            }
        } else if (part != ".") {
            ++depth;
        }
    }
    return {};
}

}  // namespace corvane::archiver
