#pragma once

// The one record of program-wide state. It is passed to the code that needs it (or the part
// that code needs); nothing reaches it through a global.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/config/settings.h"
#include "core/text/text.h"

namespace corvane {

class MemoryLibrary;

// Told about the extraction in progress: (state, percent of the current file).
using ExtractProgressRoutine = std::function<void(int state, int percent)>;

// The fields of the online configuration document, written once at startup and only read
// afterwards. A field missing from the document is the empty text.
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
};

// All texts are GBK; an empty text means the value is not set.
struct AppState {
    Settings settings;

    Text packageFileName;  // file name of the package to download and install
    Text documentKind;     // "腾讯文档id" selects the Tencent document, anything else Shimo
    Text webPageAddress;   // opened in the browser when the program gives up
    Text documentId;       // decoded identifier of the online document
    RemoteConfig remote;

    Text rpcPort = "7022";
    Text rpcSecret;
    long enginePid = 0;  // the engine's process, once launched
    Text taskGid;        // the engine's download task; replaced when the engine reports a follow-up

    std::int64_t freeSpaceMiB = 0;  // free space of the directory last checked, in MiB
    Text feishuCookies;             // cookies a resolver captured for the engine's requests

    std::shared_ptr<MemoryLibrary> archiveLibrary;  // the mapped archive library; null if none
    ExtractProgressRoutine extractProgressRoutine;  // of the last Extract; empty if none
};

}  // namespace corvane
