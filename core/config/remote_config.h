#pragma once

// The fields of the online configuration document.

#include <vector>

#include "core/text/text.h"

namespace corvane {

// One more place the package can come from: "网盘名称N", "网盘token N" and "分享地址N" of the
// document, N from 2 to 4.
struct BackupSource {
    int number = 0;  // N
    Text driveName;
    Text driveToken;
    Text shareAddress;
};

// Written once at startup and only read afterwards. A field missing from the document is the
// empty text. All texts are GBK.
struct RemoteConfig {
    Text driveName;            // selects the share-link resolver
    Text driveToken;           // credential some resolvers need
    Text shareAddress;         // share link or file identifier handed to the resolver
    Text imageUrl;             // background picture; empty or "默认": the built-in one
    Text musicUrl;             // background music; empty: none; "默认": the default address
    Text mainProgramName;      // program started by "立即体验"
    Text folderName;           // folder of the main program under the install directory
    Text noticeText;           // notice shown in the information panel
    Text noticeAutoExpand;     // "是": the notice panel opens at start
    Text promptDeletePackage;  // "是": offer to delete the package after installing
    // The sources after the first, in the document's order; a number whose three fields are
    // all empty or missing is left out.
    std::vector<BackupSource> backupSources;
    Text fileChecksum;  // "sha-256=HEX" (file_checksum.h); empty: the package is unchecked
    // "Tracker": announce addresses, comma-separated, for a share address that is a magnet link.
    Text trackers;
    // "运行语言": the locale a Windows game runs in ("ja_JP", "none"); empty: the setting's.
    Text gameLocale;
};

}  // namespace corvane
