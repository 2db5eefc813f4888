#include "core/shell/download/health_check.h"

#include <algorithm>
#include <limits>

#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace corvane {

std::vector<HealthFailure> HealthCheckFailures(const HealthInputs& in) {
    std::vector<HealthFailure> failures;
    const auto total = static_cast<double>(in.totalLength);
    // What the disk must still take: the bytes already downloaded have their room.
    const double toCome = std::max(0.0, total - static_cast<double>(in.completedLength));
    if (static_cast<double>(in.freeSpaceMiB) - toCome / 1048576.0 < -0.0000001) {
        failures.push_back({HealthFailure::Kind::NoSpace,
                            ErrorIdLine(in.documentId) + "\r\n提示：需要"_gbk + FormatSize(toCome) +
                                " 当前选择位置剩余"_gbk +
                                FormatSize(static_cast<double>(in.freeSpaceMiB) * 1048576.0) +
                                "\r\n剩余空间不足，请更换下载位置"_gbk,
                            "", true, true, false});
        return failures;  // the wizard is back on the directory page
    }
    // Until a tick has shown the download there is nothing to judge it by.
    if (!in.onDownloadPage || !in.shown.shown) {
        return failures;
    }
    // A paused download shows no speed, and is not stalled.
    if (in.shown.shownSpeed == 0 && !in.shown.paused && in.totalLength > 0 && !in.shown.full &&
        !in.installing) {
        failures.push_back(StalledDisplay(in.documentId, HealthFailure::Kind::StalledResume, true));
    }
    const bool unknownSize = in.shown.shownTotal == 0;
    if (unknownSize && in.fetchingMetadata && in.connections == 0) {
        // Not one peer to ask for the torrent: the swarm has stalled, as a drive that sends
        // nothing. Nothing was written yet.
        failures.push_back(StalledDisplay(in.documentId, HealthFailure::Kind::Stalled, false));
        return failures;
    }
    if (unknownSize) {
        // Without a size the engine keeps no control file: a partial package left behind would
        // pass for a finished one at the next start.
        failures.push_back({HealthFailure::Kind::UnknownSize,
                            ErrorIdLine(in.documentId) + "\r\n地址ID后10位："_gbk +
                                TextRight(in.shareAddress, 10) + "\r\n提示：请联系管理员"_gbk,
                            "下载失败请重试或官网下载"_gbk, true, false, true});
    }
    return failures;
}

void DownloadWatch::Start(Clock::time_point now) {
    lastProgress_ = now;
    mostCompleted_ = -1;
    firstCheckDone_ = false;
    paused_ = false;
}

void DownloadWatch::Observe(const StatusSnapshot& snapshot, Clock::time_point now) {
    if (snapshot.state == TaskState::None) {
        return;  // no answer: nothing came
    }
    const auto completed = static_cast<std::int64_t>(std::min<std::uint64_t>(
        snapshot.completedLength, std::numeric_limits<std::int64_t>::max()));
    if (completed > mostCompleted_) {
        mostCompleted_ = completed;
        lastProgress_ = now;
    }
}

bool DownloadWatch::TakeFirstCheck() {
    const bool first = !firstCheckDone_;
    firstCheckDone_ = true;
    return first;
}

std::optional<HealthFailure> DownloadWatch::LaterFailure(Clock::time_point now,
                                                         const Text& documentId) const {
    if (!paused_ && now - lastProgress_ >= stallLimit_) {
        return StalledFailure(documentId);
    }
    return std::nullopt;
}

void DownloadWatch::Pause() {
    paused_ = true;
}

void DownloadWatch::Resume(Clock::time_point now) {
    paused_ = false;
    lastProgress_ = now;
}
}  // namespace corvane
