/*
 * Turns engine status snapshots into what the download page shows and into verdicts on whether the
 * download is failing. MonitorTickView builds the view for one tick, and HealthCheckFailures
 * judges what was shown together with sizes and free space. EngineFailureCause sorts an error into
 * a cause, from which the failure text is chosen and DownloadJob::Recover picks a new address, a
 * wait or neither. DownloadWatch and EngineWatch hold the state kept between calls; both work on
 * times passed in by the caller and need Start first. The last functions treat a control file
 * beside the package as the mark of an unfinished download.
 */
#include "core/shell/download_monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/engine/control_file.h"
#include "core/installer/install_flow.h"
#include "core/platform/paths.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace corvane {
namespace {

Text ErrorIdLine(const Text& documentId) {
    return "错误ID后8位："_gbk + TextRight(documentId, 8);
}

// Callers differ only in the kind and in deletePackage. HealthCheckFailures passes true for a
// download of known size that shows no speed, while the plain Stalled kind passes false and does
// not ask for the package to be deleted.
HealthFailure StalledDisplay(const Text& documentId, HealthFailure::Kind kind, bool deletePackage) {
    return {kind,
            ErrorIdLine(documentId) + "\r\n提示：文件续传失败，请重新运行下载器重新下载"_gbk,
            "请重新运行下载器下载"_gbk,
            deletePackage,
            false,
            false};
}

}  // namespace

MonitorView MonitorTickView(const StatusSnapshot& snapshot) {
    MonitorView view;
    view.stopTicking = snapshot.state == TaskState::Error;
    view.progress = snapshot.percent;
    view.shown = true;
    view.shownTotal = snapshot.totalLength;
    view.shownSpeed = snapshot.downloadSpeed;
    const Text percent = snapshot.percentText + "%";
    view.detail = snapshot.completedText + "/" +
                  FormatSize(static_cast<double>(snapshot.totalLength)) + " 剩余："_gbk +
                  snapshot.remainingText + " 速度："_gbk + snapshot.downloadSpeedText;
    // The order of the assignments to status decides which text wins: the percentage first, then
    // the merging text at 100%, then the metadata text, which replaces both unless the task is in
    // error.
    view.status = percent;
    view.caption = "已下载"_gbk + percent;
    if (percent == "100%") {
        view.status = "正在整合安装包"_gbk;
        view.full = true;
    }
    if (snapshot.fetchingMetadata && snapshot.state != TaskState::Error) {
        view.status = FetchingMetadataText();
    }
    if (snapshot.torrent) {
        // Until the torrent has come, the engine's name for the task is the hash it asks for.
        const Text name = snapshot.fetchingMetadata ? Text() : Utf16ToGbk(snapshot.taskName);
        // Line breaks in the summary become double spaces to keep the swarm text on one line. An
        // empty name adds no leading gap.
        view.swarm = (name.empty() ? Text() : name + "  ") +
                     ReplaceText(snapshot.connectionSummary, "\r\n", "  ");
    }
    if (TaskComplete(snapshot)) {
        view.stopTicking = true;
        view.complete = true;
        // Nothing is left to check, also for a package whose size was never announced.
        view.full = true;
    }
    return view;
}

Text FetchingMetadataText() {
    return "正在获取资源信息"_gbk;
}

bool TaskPaused(const StatusSnapshot& snapshot) {
    return snapshot.state == TaskState::Paused;
}

bool TaskComplete(const StatusSnapshot& snapshot) {
    return snapshot.state == TaskState::Complete;
}

// Gives the number of extra status queries to spread over one tick period when the download may
// end before the next ticks would notice. It is 0 unless the task is active, the size is known and
// the period is longer than the query interval.
int EndQueries(const StatusSnapshot& snapshot, std::chrono::milliseconds period) {
    if (snapshot.state != TaskState::Active || period <= kEndQueryInterval) {
        return 0;
    }
    const auto total = static_cast<double>(snapshot.totalLength);
    const auto completed = static_cast<double>(snapshot.completedLength);
    const auto speed = static_cast<double>(snapshot.downloadSpeed);
    if (total <= 0) {
        return 0;
    }
    const double left = total - completed;
    // The bytes two periods bring at the current speed. At 1,000,000 bytes/s and a period of 1 s
    // that is 2,000,000: with 1,500,000 bytes left the queries are made, with 3,000,000 left they
    // are not. At speed 0 only a download with nothing left gets past the test below.
    const double reach =
        speed > 0 ? 2 * speed * std::chrono::duration<double>(period).count() : 0.0;
    if (left > 0 && left > reach) {
        return 0;
    }
    // Whole intervals only: if the interval were 300 ms, a period of 1000 ms would give 3.
    return static_cast<int>(period / kEndQueryInterval);
}

// Differs from the one-argument form only for a paused task, where it needs the view shown before.
MonitorView MonitorTickView(const StatusSnapshot& snapshot, const MonitorView& shown) {
    if (!TaskPaused(snapshot)) {
        return MonitorTickView(snapshot);
    }
    MonitorView view = MonitorTickView(snapshot);
    Text sizes =
        snapshot.completedText + "/" + FormatSize(static_cast<double>(snapshot.totalLength));
    // A paused task may report no size at all, and its zeros would wipe out the figures on the
    // page. The earlier ones are kept, including shownTotal, because HealthCheckFailures reads a
    // shown total of 0 as an unknown size.
    if (snapshot.totalLength == 0 && !shown.detail.empty()) {
        view.progress = shown.progress;
        view.status = shown.status;
        view.caption = shown.caption;
        view.full = shown.full;
        view.shownTotal = shown.shownTotal;
        // The detail line is "sizes 剩余：… 速度：…", so cutting at the marker leaves the sizes alone.
        // The marker must match the text MonitorTickView writes, and the line built below keeps it
        // so that the next paused tick can cut again.
        sizes = TextLeftOf(shown.detail, " 剩余："_gbk);
    }
    view.detail = sizes + " 剩余：已暂停 速度："_gbk + FormatSize(0);
    view.shownSpeed = 0;
    view.paused = true;
    return view;
}

// An empty result means nothing is wrong. Lack of space is reported alone and before the page is
// looked at; the later checks need a view that a tick has filled.
std::vector<HealthFailure> HealthCheckFailures(const HealthInputs& in) {
    std::vector<HealthFailure> failures;
    const auto total = static_cast<double>(in.totalLength);
    // What the disk must still take: the bytes already downloaded have their room.
    const double toCome = std::max(0.0, total - static_cast<double>(in.completedLength));
    // Compared in MiB, with a tiny tolerance for rounding. With 100 MiB free, 150 MiB to come
    // gives -50 and fails, while exactly 100 MiB to come gives 0 and passes.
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
    // Taken from the view and not from in.totalLength, so a paused task that kept its earlier
    // total is not taken for one of unknown size.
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

// Empty for any state but Error. A checksum error is split off first because its failure asks for
// the package to be deleted; other engine errors leave that flag false, so the bytes can still be
// resumed.
std::optional<HealthFailure> EngineFailure(const StatusSnapshot& snapshot, const Text& documentId) {
    if (snapshot.state != TaskState::Error) {
        return std::nullopt;
    }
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

// The first match wins, so the order is part of the result: an HTTP status of 403, 404 or 410
// outranks the engine's code, and a code of 9 stays DiskFull even if the message mentions a
// timeout. The message tests are case-sensitive searches for a part of the text.
EngineCause EngineFailureCause(const StatusSnapshot& s) {
    const auto says = [&s](std::string_view words) {
        return s.errorMessage.find(words) != Text::npos;
    };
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
    // The phrases about the connection count under any code that got this far, but "No URI
    // available" counts only together with code 1.
    if (s.errorCode == 6 || says("Failed to establish connection") || says("Connection refused") ||
        says("reset by peer") || says("Got EOF") ||
        (s.errorCode == 1 && says("No URI available"))) {
        return EngineCause::Unreachable;
    }
    return EngineCause::Other;
}

// Causes that may pass by themselves. DownloadJob::Recover answers them by waiting and giving the
// same task again.
bool OutageCause(EngineCause cause) {
    return cause == EngineCause::Unreachable || cause == EngineCause::TimedOut ||
           cause == EngineCause::ServerError;
}

// DownloadJob::Recover asks this before OutageCause and answers with a newly resolved address.
// Code 22 with status 503 is a ServerError and is waited out instead; code 22 with no status at
// all counts as refused.
bool AddressRefused(const StatusSnapshot& snapshot) {
    constexpr int kHttpErrorCode = 22;
    const EngineCause cause = EngineFailureCause(snapshot);
    return cause == EngineCause::Expired || cause == EngineCause::NotFound ||
           (snapshot.errorCode == kHttpErrorCode && snapshot.httpStatus == 0);
}

// Picks the user's text by cause, with the HTTP status added where it helps: a 404 gives the
// table's text for code 3 followed by "（HTTP 404）".
Text EngineFailureHint(const StatusSnapshot& s) {
    const Text status =
        s.httpStatus > 0 ? "（HTTP "_gbk + std::to_string(s.httpStatus) + "）"_gbk : Text();
    // The meaning the snapshot carries for its code, else the engine's table's.
    const Text meaning = !s.errorText.empty() ? s.errorText : ErrorCodeText(s.errorCode);
    switch (EngineFailureCause(s)) {
        case EngineCause::NoCode:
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
    // Code 1 skips its table text even when there is one. With the message "abc" the result is
    // "下载引擎错误1：abc", and with no message just "下载引擎错误1".
    if (!meaning.empty() && s.errorCode != 1) {
        return meaning + status;
    }
    // The engine's catch-all code, or one its table lacks: its own words say more.
    const Text code = "下载引擎错误"_gbk + std::to_string(s.errorCode);
    return s.errorMessage.empty() ? code : code + "："_gbk + s.errorMessage;
}

// Builds the snapshot the engine would have given for a bad magnet link, so that the wording comes
// from EngineFailure like any other. The dereference holds because the state is set to Error.
HealthFailure MagnetRefusedFailure(const Text& documentId) {
    StatusSnapshot refused;
    refused.state = TaskState::Error;
    refused.statusText = "error";
    refused.errorCode = kBadMagnetErrorCode;
    refused.errorText = ErrorCodeText(kBadMagnetErrorCode);
    return *EngineFailure(refused, documentId);
}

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

void DownloadWatch::Start(Clock::time_point now) {
    lastProgress_ = now;
    // Below any real count, so the first answer, even one of 0 bytes, counts as progress and
    // restarts the stall clock.
    mostCompleted_ = -1;
    firstCheckDone_ = false;
    paused_ = false;
}

void DownloadWatch::Observe(const StatusSnapshot& snapshot, Clock::time_point now) {
    if (snapshot.state == TaskState::None) {
        return;  // no answer: nothing came
    }
    // Capped before the cast: a count above the signed maximum would otherwise turn negative and
    // never count as progress.
    const auto completed = static_cast<std::int64_t>(std::min<std::uint64_t>(
        snapshot.completedLength, std::numeric_limits<std::int64_t>::max()));
    // Measured against the highest count so far. After 500 bytes, a task given again that reports
    // 0 and then 400 has made no progress; 501 has.
    if (completed > mostCompleted_) {
        mostCompleted_ = completed;
        lastProgress_ = now;
    }
}

// True once after each Start, then false; asking uses it up.
bool DownloadWatch::TakeFirstCheck() {
    const bool first = !firstCheckDone_;
    firstCheckDone_ = true;
    return first;
}

// With a limit of 60 s and the last progress at second 100, this fails from second 160 on. Nothing
// is reset, so it keeps failing until progress, Pause, Resume or Start.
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

// The stall clock starts afresh, or the time spent paused would count as a stall at once.
void DownloadWatch::Resume(Clock::time_point now) {
    paused_ = false;
    lastProgress_ = now;
}

HealthFailure EngineLostFailure(const Text& documentId) {
    return {HealthFailure::Kind::EngineLost,
            ErrorIdLine(documentId) + "\r\n提示：下载引擎意外退出"_gbk,
            "下载失败请重试或官网下载"_gbk,
            false,
            false,
            false};
}

bool EngineAnswered(const StatusSnapshot& snapshot) {
    return snapshot.answered;
}

void EngineWatch::Start(Clock::time_point now) {
    restarts_ = 0;
    restarting_ = false;
    lastAnswer_ = now;
}

// Answers during a restart are ignored; Restarted sets the time from which silence is measured
// again.
void EngineWatch::Answered(Clock::time_point now) {
    if (!restarting_) {
        lastAnswer_ = now;
    }
}

// A process that is gone calls for action at once, a running one only after silenceLimit_ without
// an answer. After Restart is returned the caller must call Restarted, since until then every
// check gives None.
EngineWatch::Action EngineWatch::Check(bool processRunning, Clock::time_point now) {
    if (restarting_ || (processRunning && now - lastAnswer_ < silenceLimit_)) {
        return Action::None;
    }
    // Answers do not lower the count, only Start does. With 2 restarts allowed, the third loss of
    // the engine gives up.
    if (restarts_ >= restartsAllowed_) {
        return Action::GiveUp;
    }
    ++restarts_;
    restarting_ = true;
    return Action::Restart;
}

void EngineWatch::Restarted(Clock::time_point now) {
    restarting_ = false;
    lastAnswer_ = now;
}

void MarkPackageIncomplete(const Text& packagePath) {
    const Text control = ControlFilePath(packagePath);
    if (!FileExists(control)) {
        std::ofstream(FsPath(control), std::ios::binary);
    }
}

void RemoveTorrentLeftovers(const Text& directory, const Text& torrentName,
                            const Text& packageName) {
    std::error_code ignored;
    const std::filesystem::path standIn =
        FsPath(ControlFilePath(PackagePath(directory, packageName)));
    if (std::filesystem::is_regular_file(standIn, ignored) &&
        std::filesystem::file_size(standIn, ignored) == 0) {
        std::filesystem::remove(standIn, ignored);
    }
    // The name becomes part of a path to delete from: ".." would aim the steps below at the parent
    // folder.
    if (torrentName.empty() || torrentName == "." || torrentName == ".." ||
        torrentName.find('/') != Text::npos) {
        return;
    }
    const Text leftover = PackagePath(directory, torrentName);
    std::filesystem::remove(FsPath(ControlFilePath(leftover)), ignored);
    const std::filesystem::path folder = FsPath(leftover);
    // symlink_status looks at the entry itself, so a link to a folder is left alone, as is a
    // missing path.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ignored))) {
        return;
    }
    // Deepest first, so that a folder is empty once its own folders are gone; remove() takes
    // only an empty folder, and never follows a link.
    std::vector<std::filesystem::path> folders{folder};
    // Folders are only collected here and removed afterwards, so the walk isn't disturbed. Files
    // are not touched, and a folder that still holds one survives.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory() && !it->is_symlink()) {
            folders.push_back(it->path());
        }
    }
    // A folder's path is always longer than its parent's, so sorting by length is enough: "d/a/b"
    // goes before "d/a", and that before "d".
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
    for (const std::filesystem::path& each : folders) {
        std::error_code notEmpty;
        std::filesystem::remove(each, notEmpty);
    }
}

// The package's existence alone proves nothing, as a partial one has the same name; the control
// file must be gone as well.
bool PackageComplete(const Text& directory, const Text& fileName) {
    const Text package = PackagePath(directory, fileName);
    return FileExists(package) && !FileExists(ControlFilePath(package));
}

}  // namespace corvane
