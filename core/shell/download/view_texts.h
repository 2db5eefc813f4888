#pragma once

// The texts the download page shows while the job runs: a tick's progress display, the wait
// for a server, an update's progress and its end.

#include <cstdint>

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
    bool full = false;         // 100 % or complete: the checks are no longer needed
    bool complete = false;     // hand over to the installation
    // For a torrent's task: its name and the peer form of the connections ("demo.7z  连接数;3
    // 供种数;1"); "" for any other task, which shows no such line.
    Text swarm;
    // The numbers behind the texts, for the checks that judge what the display shows.
    bool shown = false;            // a tick has shown the download
    std::uint64_t shownTotal = 0;  // the size the detail line shows; 0: unknown
    std::uint64_t shownSpeed = 0;  // the speed it shows
    bool paused = false;           // it shows the download paused
};

// What the status line says while a magnet link's task fetches the torrent from the swarm.
Text FetchingMetadataText();

MonitorView MonitorTickView(const StatusSnapshot& snapshot);

// The tick's view given the one shown before it. A paused task shows its sizes with the speed
// "0Byte" and the time left "已暂停" (the engine goes on reporting the last speed it measured);
// one the engine has not opened yet (an engine started again got it paused) reports no sizes,
// and the sizes, bar and percentage shown stay.
MonitorView MonitorTickView(const StatusSnapshot& snapshot, const MonitorView& shown);

// The detail line's end while the job waits for the server: " 剩余：等待服务器… 速度：0Byte".
Text WaitingRemainder();

// The status line while an update runs: what it fetches against the whole package.
Text UpdatingText(std::uint64_t toFetch, std::uint64_t packageSize);
// The detail line while an update runs: what came of what it fetches, the time left at the
// speed so far and that speed.
Text UpdatingDetail(std::uint64_t fetched, std::uint64_t toFetch, double seconds);
// The status line once the installation is found current, and once updated.
Text CurrentText();
Text UpdatedText();

}  // namespace corvane
