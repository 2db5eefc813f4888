/*
 * Turns the remote configuration into an ordered list of download sources and steps through it as
 * sources fail. The failure's cause decides whether the next source is tried at all. Other
 * functions word the lines shown meanwhile and compare a partial package's size with the new
 * source's, to tell whether its bytes can be kept.
 */
#include "core/shell/download/failover_plan.h"

#include "core/engine/control_file.h"
#include "core/engine/engine_client.h"
#include "core/platform/paths.h"
#include "core/resolvers/dispatch.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace corvane {
namespace {

// The engine's codes for a full disk and for a checksum that does not match.
constexpr int kNoSpaceCode = 9;
constexpr int kChecksumCode = 32;

// The number is left out, so the same drive, address and token under another number is a repeat; a
// different token alone makes a separate source.
bool SameSource(const DownloadSource& a, const DownloadSource& b) {
    return a.driveName == b.driveName && a.shareAddress == b.shareAddress &&
           a.driveToken == b.driveToken;
}

std::string Skipped(const BackupSource& backup, const std::string& why) {
    return "backup source " + std::to_string(backup.number) + " skipped: " + why;
}

}  // namespace

SourceList ListSources(const RemoteConfig& remote) {
    SourceList list;
    // The main source goes in unchecked, so the list is never empty and backups are compared with
    // it too.
    list.sources.push_back({1, remote.driveName, remote.driveToken, remote.shareAddress});
    for (const BackupSource& backup : remote.backupSources) {
        const DownloadSource source{backup.number, backup.driveName, backup.driveToken,
                                    backup.shareAddress};
        if (source.driveName.empty() || source.shareAddress.empty()) {
            list.skipped.push_back(Skipped(backup, "its drive name or share address is empty"));
            continue;
        }
        if (!IsKnownDrive(source.driveName)) {
            list.skipped.push_back(
                Skipped(backup, "no drive is named " + QuotedForLine(source.driveName)));
            continue;
        }
        bool repeated = false;
        for (const DownloadSource& earlier : list.sources) {
            repeated = repeated || SameSource(earlier, source);
        }
        if (repeated) {
            list.skipped.push_back(Skipped(backup, "it repeats an earlier source"));
            continue;
        }
        // A source keeps its configured number, which can differ from its place: with backup 2
        // skipped, backup 3 stands at index 1 and is still shown as 3.
        list.sources.push_back(source);
    }
    return list;
}

RemoteConfig WithSource(RemoteConfig remote, const DownloadSource& source) {
    remote.driveName = source.driveName;
    remote.driveToken = source.driveToken;
    remote.shareAddress = source.shareAddress;
    return remote;
}

bool AnotherSourceHelps(SourceFailure failure) {
    // A full disk is the user's own and would stop every source alike.
    return failure != SourceFailure::NoSpace;
}

SourceFailure EngineErrorFailure(int errorCode) {
    if (errorCode == kNoSpaceCode) {
        return SourceFailure::NoSpace;
    }
    if (errorCode == kChecksumCode) {
        return SourceFailure::ChecksumMismatch;
    }
    return SourceFailure::EngineError;
}

// Two passes make the order of the list irrelevant: UnknownSize followed by NoSpace still gives
// NoSpace, which rules out a failover. Anything else, an empty list included, counts as Stalled.
SourceFailure HealthFailureCause(const std::vector<HealthFailure>& failures) {
    for (const HealthFailure& failure : failures) {
        if (failure.kind == HealthFailure::Kind::NoSpace) {
            return SourceFailure::NoSpace;
        }
    }
    for (const HealthFailure& failure : failures) {
        if (failure.kind == HealthFailure::Kind::UnknownSize) {
            return SourceFailure::UnknownSize;
        }
    }
    return SourceFailure::Stalled;
}

std::optional<DownloadSource> FailoverPlan::Next(SourceFailure failure) {
    // A refusal leaves the index where it was; the last-source test also keeps the increment below
    // within the list.
    if (!AnotherSourceHelps(failure) || OnLastSource()) {
        return std::nullopt;
    }
    ++index_;
    return sources_[index_];
}

Text SwitchingText(const DownloadSource& source) {
    return "正在切换备用线路"_gbk + std::to_string(source.number);
}

Text ResolvingText(const DownloadSource& source) {
    return "正在解析线路"_gbk + std::to_string(source.number) + "（"_gbk + source.driveName +
           "）"_gbk;
}

HealthFailure ResolveTimeoutFailure(const Text& documentId, const DownloadSource& source) {
    // No task was ever made of it: the window shows it as the download failure it ends.
    return {HealthFailure::Kind::EngineError,
            "错误ID后8位："_gbk + TextRight(documentId, 8) + "\r\n提示：线路"_gbk +
                std::to_string(source.number) + "解析超时，请重试或官网下载"_gbk,
            "下载失败请重试或官网下载"_gbk,
            false,
            false,
            false};
}

// The partial size is tested first, so 0 against 0 resumes. A partial total of 500 resumes against
// 500, starts over against 501 and waits against 0, where the new size is not known yet.
SizeVerdict CompareSizes(std::uint64_t partialTotal, std::uint64_t newTotalLength) {
    if (partialTotal == 0) {
        return SizeVerdict::Resume;
    }
    if (newTotalLength == 0) {
        return SizeVerdict::Wait;
    }
    return newTotalLength == partialTotal ? SizeVerdict::Resume : SizeVerdict::StartOver;
}

std::uint64_t PartialPackageTotal(const Text& packagePath) {
    const auto record = ReadControlFile(packagePath);
    // Without a control file record the total is 0, which CompareSizes answers with Resume.
    return record ? record->totalLength : 0;
}

}  // namespace corvane
