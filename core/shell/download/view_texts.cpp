/*
 * Turns engine snapshots and update figures into the GBK texts and flags of the download page,
 * keeping no state of its own. The one-argument MonitorTickView builds a tick's view from the
 * snapshot alone; the other starts from that result and changes it for a paused task, borrowing
 * from the view shown before. The detail lines share the " 剩余：" marker, by which a later view cuts
 * the sizes out of an earlier one, so its wording must stay the same throughout.
 */
#include "core/shell/download/view_texts.h"

#include <algorithm>

#include "core/shell/download/task_readings.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace corvane {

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
    view.status = percent;
    view.caption = "已下载"_gbk + percent;
    // Compares the text shown, so the status changes just when the caption reads 100%.
    if (percent == "100%") {
        view.status = "正在整合安装包"_gbk;
        view.full = true;
    }
    // Comes after the 100% case to override its status: a finished metadata fetch is not yet a
    // package. A failed task keeps the percentage.
    if (snapshot.fetchingMetadata && snapshot.state != TaskState::Error) {
        view.status = FetchingMetadataText();
    }
    if (snapshot.torrent) {
        // Until the torrent has come, the engine's name for the task is the hash it asks for.
        const Text name = snapshot.fetchingMetadata ? Text() : Utf16ToGbk(snapshot.taskName);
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

MonitorView MonitorTickView(const StatusSnapshot& snapshot, const MonitorView& shown) {
    if (!TaskPaused(snapshot)) {
        return MonitorTickView(snapshot);
    }
    MonitorView view = MonitorTickView(snapshot);
    Text sizes =
        snapshot.completedText + "/" + FormatSize(static_cast<double>(snapshot.totalLength));
    // Without sizes from the engine the display would fall back to zero. From "512KB/1MB 剩余：0:0:2
    // 速度：256KB" the cut keeps "512KB/1MB"; the paused line built below has the same marker, so the
    // next paused tick can cut it again.
    if (snapshot.totalLength == 0 && !shown.detail.empty()) {
        view.progress = shown.progress;
        view.status = shown.status;
        view.caption = shown.caption;
        view.full = shown.full;
        view.shownTotal = shown.shownTotal;
        sizes = TextLeftOf(shown.detail, " 剩余："_gbk);
    }
    view.detail = sizes + " 剩余：已暂停 速度："_gbk + FormatSize(0);
    // Matches the zero speed in the text, since the checks read this number and not the line.
    view.shownSpeed = 0;
    view.paused = true;
    return view;
}

Text WaitingRemainder() {
    return " 剩余：等待服务器… 速度："_gbk + FormatSize(0);
}

Text UpdatingText(std::uint64_t toFetch, std::uint64_t packageSize) {
    return "正在更新：需下载 "_gbk + FormatSize(static_cast<double>(toFetch)) +
           " / 完整安装包 "_gbk + FormatSize(static_cast<double>(packageSize));
}

Text UpdatingDetail(std::uint64_t fetched, std::uint64_t toFetch, double seconds) {
    // Keeps the unsigned subtraction below from wrapping when more bytes came than were planned.
    fetched = std::min(fetched, toFetch);
    const double speed = seconds > 0 ? static_cast<double>(fetched) / seconds : 0;
    // With 30 of 90 MB fetched in 10 seconds, the speed is 3 MB a second and 20 seconds are left.
    // Before any time or bytes have passed, the speed is 0 and the time left shows as 0 instead of
    // dividing by zero.
    const auto left =
        speed > 0 ? static_cast<std::int64_t>(static_cast<double>(toFetch - fetched) / speed) : 0;
    return FormatSize(static_cast<double>(fetched)) + "/" +
           FormatSize(static_cast<double>(toFetch)) + " 剩余："_gbk + FormatDuration(left) +
           " 速度："_gbk + FormatSize(speed);
}

Text CurrentText() {
    return "已是最新版本"_gbk;
}

Text UpdatedText() {
    return "更新完成"_gbk;
}

}  // namespace corvane
