#pragma once

// The window tests of the start button and the download monitor share this: a loopback server
// for the package and the share pages, a package of a few MiB, and flows whose free-space
// measure a test may set.

#include <cstdint>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "tests/support/recording_server.h"
#include "tests/ui/download_rig.h"
#include "ui/shell/download_flow.h"

namespace corvane::flowtest {

inline constexpr std::size_t kPackageSize = 4 * 1024 * 1024;
// The one-time check soon after the start, for the tests of its failures.
inline constexpr int kCheckMs = 1500;

// The package's bytes: a pattern that differs along the package, so a misplaced range shows.
inline std::string Payload() {
    std::string payload(kPackageSize, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>((i * 131 + i / 4099) % 251);
    }
    return payload;
}

class DownloadFlowTest : public test::DownloadRig {
  protected:
    // A flow whose free-space measure, when `freeSpaceMiB` is given, reports it and keeps each
    // directory asked in `measured`.
    void MakeFlow(int checkMs, std::int64_t freeSpaceMiB = -1, int tickMs = test::kTickMs) {
        DownloadFlowOptions options = FlowOptions(checkMs);
        options.timings.tickPeriodMs = tickMs;
        if (freeSpaceMiB >= 0) {
            options.freeSpaceMiB = [this, freeSpaceMiB](const Text& directory) {
                measured.push_back(directory);
                return freeSpaceMiB;
            };
        }
        DownloadRig::MakeFlow(std::move(options));
    }

    Text DownloadDir() const { return Utf8ToGbk(downloads.path().string()) + "/"; }

    test::RecordingServer server;
    std::vector<Text> measured;
};

}  // namespace corvane::flowtest
