#pragma once

// What every window test of a download stands on: the real engine unpacked and started as a
// start of the program does, a download folder, a main window ready for the start button, and
// the flows that drive it; with the names and readings those tests share. A program linking it
// has libcurl set up for its tests.
//
//     class MyTest : public test::DownloadRig {};
//     TEST_F(MyTest, Something) {
//         test::PackageServer server(payload, "/client.7z", {});
//         state.remote.shareAddress = server.Url();
//         MakeFlow(FlowOptions(1000));
//         PressStart();
//         WaitForTheEnd(payload);
//     }

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine_client.h"
#include "tests/ui/ui_test_support.h"
#include "ui/installer/install_flow.h"
#include "ui/shell/download_flow.h"
#include "ui/shell/main_window.h"

namespace corvane::test {

inline constexpr std::uint64_t kMiB = 1048576;
// The flows' tick in these tests: shorter than the program's second, so they run quickly.
inline constexpr int kTickMs = 200;
// Long enough that the one-time check never runs in a test that does not want it.
inline constexpr int kNoCheckMs = 600000;
// The package the document names, as the download folder holds it (客户端.7z).
inline constexpr const char* kPackageName = "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.7z";

std::string Utf8(const QString& text);
bool EndsWith(const std::string& text, const std::string& end);

// Unpacks the carried engine into `dir`.
void UnpackEngine(const TempDir& dir);

// Turns the event loop until `timer` has ticked `ticks` times from now (its time to the next
// tick grows again at each); false when `limit` passes first.
bool WaitForTicks(const WindowTimer& timer, int ticks,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

class DownloadRig : public WindowTest {
  protected:
    // The engine started, the document's package and source named, the window's download box
    // filled and every hand-over to the installation counted in `installs`.
    void SetUp() override;
    // Ends the engine the set-up started and any that took its place, then the flows.
    void TearDown() override;

    // Starts the engine again, as the next start of the program does.
    void StartEngine();
    // Ends the engine the window uses now.
    void StopEngine();

    // The download box names `dir`, with or without its trailing "/".
    void UseDownloadDir(const std::filesystem::path& dir, bool trailingSlash = true);
    // The installation runs through an install flow into `installDir`; what it hands to the
    // desktop lands in `desktopOpened`.
    void UseInstallFlow(const std::filesystem::path& installDir);

    // The flow's timings for these tests, web pages it opens kept in `opened`.
    DownloadFlowOptions FlowOptions(int checkMs, int stallMs = 60000);
    // The download flow from `options`, in place of any earlier one.
    void MakeFlow(DownloadFlowOptions options);
    // The next start of the program: the flows and the window made anew in the same place,
    // so `window` names the new one. Without an install flow the new window counts its
    // hand-overs; with one, UseInstallFlow again.
    void Reopen();

    void PressStart();

    std::filesystem::path PackagePath() const;
    std::filesystem::path ControlPath() const;
    bool FailureShown() const;
    std::string Status() const;   // the status line
    std::string Detail() const;   // sizes, time left and speed
    std::string EditBox() const;  // the failure panel's text
    // The engine's status of the flow's task ("暂停", "下载"…; empty once it has let go).
    Text EngineStatus() const;
    // Waits until the engine no longer knows the flow's task: it writes nothing more to the
    // files, and nothing of the task comes back.
    void WaitForTheEngineToLetGo();

    // The failure display: the panel with its edit box and read button, the status line, the
    // timers stopped.
    void ExpectFailureDisplay(const std::string& status, const std::string& editBox);
    // The partial package of `size` bytes and a whole control file that records part of it.
    void ExpectResumableFiles(std::uint64_t size);
    // The next start: the failure display closed, the start button again, and the package
    // completes.
    void ResumeToTheEnd(const std::string& payload);

    // The package completes: handed to the installation since the last PressStart, the control
    // file gone, every byte as served.
    void WaitForTheEnd(const std::string& payload,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

    TempDir engineDir;
    TempDir downloads;
    std::filesystem::path downloadDir = downloads.path();
    EngineEndpoint launched;  // the engine the set-up started, whatever a test points at
    int installs = 0;
    std::vector<Text> opened;         // web pages the download flow opened
    std::vector<Text> desktopOpened;  // packages handed to the desktop

  private:
    void PrepareWindow();
    int installsAtStart_ = 0;
    std::optional<MainWindow> windowSlot_;

  protected:
    // The window under test; a Reopen puts the next one in its place.
    MainWindow& window = windowSlot_.emplace(state, dialogs, music);
    // The flows go before the window they belong to.
    std::unique_ptr<InstallFlow> installFlow;
    std::unique_ptr<DownloadFlow> flow;
};

}  // namespace corvane::test
