#pragma once

// The one record of program-wide state. It is passed to the code that needs it (or the part
// that code needs); nothing reaches it through a global.

#include <cstdint>

#include "core/config/remote_config.h"
#include "core/config/settings.h"
#include "core/engine/engine_client.h"
#include "core/engine/engine_command.h"
#include "core/installer/install_record.h"
#include "core/text/text.h"

namespace corvane {

// All texts are GBK; an empty text means the value is not set.
struct AppState {
    Settings settings;
    // The working directory "datatemp" under the user's data folder, without a trailing "/":
    // found once at startup, so nothing deeper reads the environment.
    Text workDir;

    Text packageFileName;  // file name of the package to download and install
    Text documentKind;     // "腾讯文档id" selects the Tencent document, anything else Shimo
    Text webPageAddress;   // opened in the browser when the program gives up
    Text documentId;       // decoded identifier of the online document
    RemoteConfig remote;

    // The folders of the last press of the start button: where the package is downloaded, and
    // where it is installed (and the game started from).
    Text downloadDir;
    Text installDir;

    EngineEndpoint engine;  // the engine we started
    // How it was started, so that an engine lost during a download is started the same way.
    EngineLaunchParams engineLaunch;
    int engineProbeWindowMs = 5000;
    // What the package's server last said of it (size, ETag, Last-Modified), for the record
    // the installation leaves; empty until a start asked.
    PackageIdentity probedPackage;
};

}  // namespace corvane
