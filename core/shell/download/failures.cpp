/*
 * Turns an engine snapshot, or a fault the job itself noticed, into the HealthFailure that the job
 * logs, shows and acts on. EngineFailureCause sorts a snapshot into one cause; AddressRefused and
 * EngineFailureHint build on that cause, and EngineFailure puts the hint into the display. The
 * other builders return fixed texts, with flags that decide whether the package goes. Nothing here
 * keeps state or touches a file.
 */
#include "core/shell/download/failures.h"

#include <string_view>

#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace corvane {

Text ErrorIdLine(const Text& documentId) {
    return "错误ID后8位："_gbk + TextRight(documentId, 8);
}

// The "提示：" mark in the detail matters beyond the display: DownloadJob::Report logs the text to
// the right of it.
HealthFailure StalledDisplay(const Text& documentId, HealthFailure::Kind kind, bool deletePackage) {
    return {kind,
            ErrorIdLine(documentId) + "\r\n提示：文件续传失败，请重新运行下载器重新下载"_gbk,
            "请重新运行下载器下载"_gbk,
            deletePackage,
            false,
            false};
}

std::optional<HealthFailure> EngineFailure(const StatusSnapshot& snapshot, const Text& documentId) {
    if (snapshot.state != TaskState::Error) {
        return std::nullopt;
    }
    // Tested on the code itself, since EngineFailureCause puts the HTTP status first: code 32 with
    // status 403 would be Expired there, and the wrong bytes would be kept.
    if (snapshot.errorCode == kChecksumErrorCode) {
        return ChecksumFailure(documentId);
    }
    return HealthFailure{HealthFailure::Kind::EngineError,
                         ErrorIdLine(documentId) + "\r\n提示："_gbk + EngineFailureHint(snapshot),
                         "下载失败请重试或官网下载"_gbk,
                         false,
                         false,
                         false};
}

// The first match wins, so the order is part of the result: code 22 with status 503 is
// ServerError, and a status of 500 or more outranks even a full disk's code 9. The message
// searches are case-sensitive.
EngineCause EngineFailureCause(const StatusSnapshot& s) {
    const auto says = [&s](std::string_view words) {
        return s.errorMessage.find(words) != Text::npos;
    };
    // Without a code, neither the status nor the message is looked at.
    if (s.errorCode == 0) {
        return EngineCause::NoCode;
    }
    if (s.httpStatus == 403 || s.httpStatus == 410) {
        return EngineCause::Expired;
    }
    if (s.httpStatus == 404 || s.errorCode == 3 || says("Resource not found")) {
        return EngineCause::NotFound;
    }
    if (s.httpStatus >= 500 || s.errorCode == 29) {
        return EngineCause::ServerError;
    }
    if (s.errorCode == 9 || says("No space left")) {
        return EngineCause::DiskFull;
    }
    if (s.errorCode == kChecksumErrorCode) {
        return EngineCause::Checksum;
    }
    if (s.errorCode == kBadMagnetErrorCode) {
        return EngineCause::BadMagnet;
    }
    if (s.errorCode == 2 || says("Timeout") || says("timed out")) {
        return EngineCause::TimedOut;
    }
    // "No URI available" counts only with code 1; beside another code, such as 22, those words
    // alone decide nothing.
    if (s.errorCode == 6 || says("Failed to establish connection") || says("Connection refused") ||
        says("reset by peer") || says("Got EOF") ||
        (s.errorCode == 1 && says("No URI available"))) {
        return EngineCause::Unreachable;
    }
    return EngineCause::Other;
}

bool OutageCause(EngineCause cause) {
    return cause == EngineCause::Unreachable || cause == EngineCause::TimedOut ||
           cause == EngineCause::ServerError;
}

bool AddressRefused(const StatusSnapshot& snapshot) {
    constexpr int kHttpErrorCode = 22;
    const EngineCause cause = EngineFailureCause(snapshot);
    // Code 22 without a status has no cause of its own above, so it is tested separately.
    return cause == EngineCause::Expired || cause == EngineCause::NotFound ||
           (snapshot.errorCode == kHttpErrorCode && snapshot.httpStatus == 0);
}

Text EngineFailureHint(const StatusSnapshot& s) {
    const Text status =
        s.httpStatus > 0 ? "（HTTP "_gbk + std::to_string(s.httpStatus) + "）"_gbk : Text();
    // The meaning the snapshot carries for its code, else the engine's table's.
    const Text meaning = !s.errorText.empty() ? s.errorText : ErrorCodeText(s.errorCode);
    switch (EngineFailureCause(s)) {
        case EngineCause::NoCode:
            // The table is asked for code 1 here, not for the snapshot's 0.
            return s.errorText.empty() ? ErrorCodeText(1) : s.errorText;
        case EngineCause::Expired:
            return "下载地址已过期或被服务器拒绝"_gbk + status;
        case EngineCause::NotFound:
            return ErrorCodeText(3) + status;
        case EngineCause::Unreachable:
            return "无法连接下载服务器"_gbk;
        case EngineCause::TimedOut:
            return "下载服务器响应超时"_gbk;
        case EngineCause::ServerError:
            return s.httpStatus > 0 ? "下载服务器出错"_gbk + status : ErrorCodeText(29);
        case EngineCause::DiskFull:
            return ErrorCodeText(9);
        case EngineCause::Checksum:
        case EngineCause::BadMagnet:
        case EngineCause::Other:
            break;
    }
    // Checksum, BadMagnet and Other arrive here. Code 22 with status 418 shows its meaning
    // followed by "（HTTP 418）"; code 1 goes on to the engine's message even when it has a meaning.
    if (!meaning.empty() && s.errorCode != 1) {
        return meaning + status;
    }
    // The engine's catch-all code, or one its table lacks: its own words say more.
    const Text code = "下载引擎错误"_gbk + std::to_string(s.errorCode);
    return s.errorMessage.empty() ? code : code + "："_gbk + s.errorMessage;
}

HealthFailure MagnetRefusedFailure(const Text& documentId) {
    StatusSnapshot refused;
    refused.state = TaskState::Error;
    refused.statusText = "error";
    refused.errorCode = kBadMagnetErrorCode;
    refused.errorText = ErrorCodeText(kBadMagnetErrorCode);
    // The dereference relies on the state set above: EngineFailure returns nullopt only for a
    // state other than Error.
    return *EngineFailure(refused, documentId);
}

// DownloadJob::DeletesPackage obeys the flag for this kind even beside a whole control file,
// unlike for StalledResume.
HealthFailure ChecksumFailure(const Text& documentId) {
    // The bytes are not the publisher's: nothing of them is worth resuming, and nothing may
    // reach the installation.
    return {HealthFailure::Kind::ChecksumMismatch,
            ErrorIdLine(documentId) + "\r\n提示：安装包校验失败，请重试"_gbk,
            "安装包校验失败，请重试"_gbk,
            true,
            false,
            false};
}

HealthFailure StalledFailure(const Text& documentId) {
    return StalledDisplay(documentId, HealthFailure::Kind::Stalled, false);
}
// With deletePackage false, ShowFailure restores the control file instead of removing the package.
HealthFailure EngineLostFailure(const Text& documentId) {
    return {HealthFailure::Kind::EngineLost,
            ErrorIdLine(documentId) + "\r\n提示：下载引擎意外退出"_gbk,
            "下载失败请重试或官网下载"_gbk,
            false,
            false,
            false};
}
}  // namespace corvane
