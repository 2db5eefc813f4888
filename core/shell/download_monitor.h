#pragma once

// What the download page shows while the engine downloads, and the one-time check 15 seconds
// in. The window's timers call the engine and hand the answers to these functions; the texts
// and decisions are made here.

#include <cstdint>
#include <vector>

#include "core/engine/engine_client.h"
#include "core/text/text.h"

namespace corvane {

// One tick of the progress display.
struct MonitorView {
    bool stopTicking = false;  // the task failed, or it is complete
    int progress = 0;          // the progress bar, 0 to 100
    Text detail;               // "512KB/1MB 剩余：0:0:2 速度：256KB"
    Text status;               // "50%", or "正在整合安装包" at 100 %
    Text caption;              // "已下载50%"
    bool full = false;         // 100 %: the one-time check is no longer needed
    bool complete = false;     // hand over to the installation
};

MonitorView MonitorTickView(const StatusSnapshot& snapshot);

// The one-time check's inputs: a fresh query's total length and what the display shows.
struct HealthInputs {
    Text totalLength;               // of a fresh query, bytes
    std::int64_t freeSpaceMiB = 0;  // of the download directory
    Text detail;                    // the detail line as the last tick wrote it
    Text status;                    // the status line
    int page = 3;                   // the wizard page
    Text documentId;
    Text shareAddress;
};

struct HealthFailure {
    enum class Kind { NoSpace, StalledResume, UnknownSize };
    Kind kind;
    Text detail;               // for the panel's edit box
    Text status;               // for the status line; "" leaves it as it is
    bool deletePackage;        // the package and its ".aria2" control file go
    bool backToDirectoryPage;  // the user picks another directory
    bool openWebPage;
};

// The failures the check finds, in the order they are handled (none when all is well).
std::vector<HealthFailure> HealthCheckFailures(const HealthInputs& inputs);

// Whether `directory` + `fileName` is a finished download: the file exists and the engine's
// control file beside it (+ ".aria2") does not.
bool PackageComplete(const Text& directory, const Text& fileName);

}  // namespace corvane
