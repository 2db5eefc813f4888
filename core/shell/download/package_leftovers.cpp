/*
 * Treats a control file beside the package as the sign of an unfinished download: one function
 * plants an empty one, one reads the sign, and one clears it with a finished torrent's remains.
 * Clearing has to wait until the package is complete, because without that file any package file
 * present counts as finished.
 */
#include "core/shell/download/package_leftovers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/engine/control_file.h"
#include "core/installer/install_flow.h"
#include "core/platform/paths.h"

namespace corvane {

void MarkPackageIncomplete(const Text& packagePath) {
    const Text control = ControlFilePath(packagePath);
    if (!FileExists(control)) {
        // The unnamed stream creates an empty file and closes it at once. Opening would truncate
        // an existing control file, hence the check before it.
        std::ofstream(FsPath(control), std::ios::binary);
    }
}

void RemoveTorrentLeftovers(const Text& directory, const Text& torrentName,
                            const Text& packageName) {
    std::error_code ignored;
    const std::filesystem::path standIn =
        FsPath(ControlFilePath(PackagePath(directory, packageName)));
    if (std::filesystem::is_regular_file(standIn, ignored) &&
        std::filesystem::file_size(standIn, ignored) == 0) {
        std::filesystem::remove(standIn, ignored);
    }
    // Such names could lead the removal below to the download folder itself or out of it.
    if (torrentName.empty() || torrentName == "." || torrentName == ".." ||
        torrentName.find('/') != Text::npos) {
        return;
    }
    const Text leftover = PackagePath(directory, torrentName);
    std::filesystem::remove(FsPath(ControlFilePath(leftover)), ignored);
    const std::filesystem::path folder = FsPath(leftover);
    // symlink_status looks at the link itself, so a link to a folder is left alone.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ignored))) {
        return;
    }
    // Deepest first, so that a folder is empty once its own folders are gone; remove() takes
    // only an empty folder, and never follows a link.
    std::vector<std::filesystem::path> folders{folder};
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory() && !it->is_symlink()) {
            folders.push_back(it->path());
        }
    }
    // A folder's path is longer than that of its parent, so length gives the order: "t/a/b" (5)
    // goes before "t/a" (3) and "t" (1).
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
    for (const std::filesystem::path& each : folders) {
        std::error_code notEmpty;
        // A folder that still holds a file fails here with its error dropped, and the loop goes on
        // to the others.
        std::filesystem::remove(each, notEmpty);
    }
}

bool PackageComplete(const Text& directory, const Text& fileName) {
    const Text package = PackagePath(directory, fileName);
    return FileExists(package) && !FileExists(ControlFilePath(package));
}
}  // namespace corvane
