#include "core/shell/window_commands.h"

#include <filesystem>
#include <system_error>

#include "core/platform/ini_file.h"
#include "core/platform/paths.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

// A relative path that stays below its base once "." and ".." are resolved.
bool StaysBelow(const Text& relative) {
    std::filesystem::path path = FsPath(relative);
    if (path.empty() || path.is_absolute()) {
        return false;
    }
    std::filesystem::path normal = path.lexically_normal();
    return !normal.empty() && *normal.begin() != ".." && normal != ".";
}

}  // namespace

Text MusicFilePath(const Text& workDir) {
    return WorkDirFile(workDir, "Bgm.mp3");
}

Text DownloadSettingsPath(const Text& workDir) {
    return WorkDirFile(workDir, "downloadconfig.ini");
}

Text DefaultDownloadDirectory(const Text& programDir, const Text& userDownloads) {
    // An installed program lives in a system folder the user cannot write to; a package
    // downloaded there would fail at its first byte.
    if (userDownloads.empty() || DirectoryIsWritable(programDir)) {
        return programDir;
    }
    return userDownloads;
}

Text LoadDownloadDirectory(const Text& workDir, const Text& defaultDir) {
    Text settings = DownloadSettingsPath(workDir);
    if (FileExists(settings)) {
        return ReadIniValue(settings, "配置"_gbk, "下载目录"_gbk);
    }
    return defaultDir;
}

bool SaveDownloadDirectory(const Text& workDir, const Text& directory) {
    return WriteIniValue(DownloadSettingsPath(workDir), "配置"_gbk, "下载目录"_gbk, directory);
}

Text FolderDialogTitle(DirectoryChoice choice) {
    switch (choice) {
        case DirectoryChoice::Download:
            return "选择下载目录"_gbk;
        case DirectoryChoice::Install:
            return "选择安装目录"_gbk;
        case DirectoryChoice::None:
            break;
    }
    return {};
}

LaunchTarget ProgramToLaunch(const Text& installDir, const RemoteConfig& remote) {
    // The names come from the online document: they choose a program inside the installed
    // package, never one elsewhere on the machine.
    Text relative = remote.folderName.empty() ? remote.mainProgramName
                                              : remote.folderName + "/" + remote.mainProgramName;
    if (remote.mainProgramName.empty() || !StaysBelow(relative)) {
        return {};
    }
    const Text directory = WithTrailingSeparator(installDir);
    if (remote.folderName.empty()) {
        return {directory + remote.mainProgramName, directory};
    }
    Text workDir = directory + remote.folderName + "/";
    return {workDir + remote.mainProgramName, workDir};
}

void RemoveWorkFilesOnClose(const Text& workDir, bool musicConfigured, bool installFinished) {
    std::error_code ignored;
    if (musicConfigured) {
        std::filesystem::remove(FsPath(MusicFilePath(workDir)), ignored);
    }
    if (installFinished) {
        std::filesystem::remove_all(FsPath(workDir), ignored);
    }
}

}  // namespace corvane
