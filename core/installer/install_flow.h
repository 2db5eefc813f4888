#pragma once

// What the install flow decides and the texts it shows: which packages are extracted, whether
// the install directory has room for the package, and the messages of each display. The
// window carries these into its controls.

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/config/remote_config.h"
#include "core/text/text.h"

namespace corvane {

// True when the package goes to the user's own archiver instead of being extracted: its name
// ends in the three lower-case letters "rar" ("game.rar"; "GAME.RAR" is extracted).
bool IsHandedToUserArchiver(std::string_view packageFileName);

// The package's path: the download directory's text, a "/" unless it ends in one (a directory
// typed by hand may lack it), and the file name.
Text PackagePath(std::string_view downloadDir, std::string_view packageFileName);

// The outcome of the space check.
struct InstallSpace {
    std::int64_t freeMiB = 0;  // of the install directory's file system
    double needMiB = 0;        // the bytes to unpack in MiB, kept to two decimals
    bool enough = false;       // freeMiB is at least needMiB
};

// Judges `needBytes` against `freeMiB`. The size in MiB is kept to two decimals, rounded,
// so 1,048,580,000 bytes need 1000.00 MiB and fit into 1000 MiB while 1,048,587,000 bytes need
// 1000.01 MiB and do not.
InstallSpace JudgeInstallSpace(std::int64_t freeMiB, std::int64_t needBytes);

// The disk query the space check asks (QueryDiskSpace's form); tests give their own.
using DiskSpaceQuery = std::function<bool(std::string_view directory, std::int64_t& usedMiB,
                                          std::int64_t& freeMiB, std::int64_t& totalMiB)>;

// Queries the free space of `installDir`'s file system (0 when the query fails) and judges
// against it the unpacked size the directory of the archive at `packagePath` declares
// (DeclaredUnpackedBytes), or, for a package without a readable directory, the file's own size
// (0 bytes when it cannot be read). The old files of an installation stay until the new ones
// are all unpacked, so the whole unpacked size is needed. `stagedBytes`,
// the files already extracted while the package downloaded, took their space from the free
// space and count as free for the judgement; the free space shown stays the file system's.
InstallSpace CheckInstallSpace(std::string_view installDir, std::string_view packagePath,
                               const DiskSpaceQuery& query, std::uint64_t stagedBytes = 0);

// The information panel's text when the space is short: the needed and the free size, then a
// line break and the advice to choose another place.
Text InsufficientSpaceMessage(const InstallSpace& space);

// True when the configuration asks to offer the package's deletion after installing: the
// setting is exactly "是".
bool OffersPackageDeletion(const RemoteConfig& remote);

// The fixed texts of the install flow's displays (GBK).
enum class InstallText {
    Installing,          // caption and status while extracting
    Failed,              // status and failure details after a failed extraction
    InsufficientSpace,   // status when the space is short
    Finished,            // caption once installed
    HandedToUser,        // the message before the program ends with a RAR package
    HandedToUserTitle,   // its title
    DeleteQuestion,      // the offer to delete the package
    DeleteQuestionTitle  // its title
};
Text InstallFlowText(InstallText which);

// The title of the archive library's progress window while it extracts.
inline constexpr std::string_view kArchiverWindowTitle = "Extracting";
// The title that window is given instead (GBK).
Text CapturedWindowTitle();
// The size that window is given.
inline constexpr int kCapturedWindowWidth = 320;
inline constexpr int kCapturedWindowHeight = 150;

}  // namespace corvane
