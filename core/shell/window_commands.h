#pragma once

// What the main window's commands decide: which directory a page shows, which directory the
// folder dialog fills, which program "立即体验" starts, and what closing removes. The window
// moves these texts between its controls and these routines.

#include <string_view>

#include "core/shell/app_state.h"
#include "core/text/text.h"

namespace corvane {

// Bgm.mp3 in the working directory `workDir`: the background music.
Text MusicFilePath(const Text& workDir);

// downloadconfig.ini in the working directory: section "配置", key "下载目录".
Text DownloadSettingsPath(const Text& workDir);

// The download directory offered when none is remembered: `programDir` when this process may
// create files there, else `userDownloads` (the user's download folder with its trailing "/").
// An empty `userDownloads` leaves `programDir`.
Text DefaultDownloadDirectory(const Text& programDir, const Text& userDownloads);

// The directory the directory page shows: the remembered one when the settings file exists
// ("" when it lacks the key), else `defaultDir`.
Text LoadDownloadDirectory(const Text& workDir, const Text& defaultDir);

// Remembers the download directory in the settings file; false when it cannot be written.
bool SaveDownloadDirectory(const Text& workDir, const Text& directory);

// Which directory the directory page is choosing.
enum class DirectoryChoice { None, Download, Install };
// The folder dialog's title for a choice ("" for None).
Text FolderDialogTitle(DirectoryChoice choice);

// The program "立即体验" starts and its working directory: under the install directory, in
// `remote.folderName` when it is set. Both empty when no program is configured or when the
// names would lead out of the install directory.
struct LaunchTarget {
    Text program;
    Text workDir;
};
LaunchTarget ProgramToLaunch(const Text& installDir, const RemoteConfig& remote);

// Closing the window: the music file goes when music was configured; the whole working
// directory goes when the installation has finished. Failures are ignored.
void RemoveWorkFilesOnClose(const Text& workDir, bool musicConfigured, bool installFinished);

}  // namespace corvane
