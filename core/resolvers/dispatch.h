#pragma once

// The drive table: which resolver turns a share address into a direct address, and which
// request headers the engine sends for that drive.

#include <chrono>
#include <optional>

#include "core/config/remote_config.h"
#include "core/config/settings.h"
#include "core/resolvers/resolved_link.h"
#include "core/resolvers/resolver.h"

namespace corvane {

// The desktop agent line most drives get.
Text DesktopAgentHeader();

// Everything a resolution reads, copied, so it can run away from the window's thread.
struct DownloadRequest {
    RemoteConfig remote;
    Settings settings;
    Text packageFileName;
    Text directory;  // the download directory, with its trailing "/"
    Text feishuCookies;
    // When given, the resolver's exchanges stop at it (see ResolverContext).
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

struct DownloadResolution {
    // nullopt when no drive of the table has the name remote.driveName (compared exactly).
    std::optional<ResolvedLink> link;
    // As the resolver left them (the 飞书 resolver sets them for the engine's requests).
    Text feishuCookies;
};

// Whether `driveName` is a drive of the table (compared exactly).
bool IsKnownDrive(const Text& driveName);

// The direct address the drive `driveName`'s resolver makes of `shareAddress` (the share
// address itself for direct links); "" for a drive the table does not know.
Text ResolveShare(const Text& driveName, const Text& shareAddress, ResolverContext& context);

// Resolves remote.shareAddress with the drive's resolver and builds the link to hand to the
// engine. A resolver's failure text goes into the link like an address.
DownloadResolution ResolveDownload(const DownloadRequest& request);

}  // namespace corvane
