#include "core/shell/startup.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/config/carried_block.h"
#include "core/config/document_id.h"
#include "core/config/file_checksum.h"
#include "core/config/online_document.h"
#include "core/engine/engine_launch.h"
#include "core/platform/paths.h"
#include "core/platform/zip_archive.h"
#include "core/shell/startup_display.h"
#include "core/shell/window_commands.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

bool WriteFile(const Text& path, std::string_view bytes) {
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void TakeFatalExit(const AppState& state, StartupWindow& window) {
    // The next start then extracts everything afresh.
    std::error_code ignored;
    std::filesystem::remove_all(FsPath(state.workDir), ignored);
    window.ShowFatalMessage("下载引擎加载失败请重试"_gbk, "提示"_gbk);
    window.OpenAddress(state.webPageAddress);
    window.EndProcess();
}

// The online document and the picture and music it names, fetched on a thread of their own.
// The thread reads only its own copies of what it needs; its results are read after its end.
class DocumentFetch {
  public:
    explicit DocumentFetch(const AppState& state)
        : settings_(state.settings),
          tencent_(state.documentKind == "腾讯文档id"_gbk),
          documentId_(state.documentId) {}

    void Run() {
        remote = tencent_ ? FetchTencentDocument(settings_, documentId_)
                          : FetchShimoDocument(settings_, documentId_);
        if (givenUp_.load()) {
            return;
        }
        display = FetchRemoteDisplay(remote, settings_,
                                     [this](const Text& address, std::size_t maxBytes) {
                                         return FetchDisplayBody(settings_, address, maxBytes);
                                     });
    }

    // Nothing more is fetched once the document is in.
    void GiveUp() { givenUp_.store(true); }

    RemoteConfig remote;
    FetchedDisplay display;

  private:
    const Settings settings_;
    const bool tencent_;
    const Text documentId_;
    std::atomic<bool> givenUp_{false};
};

}  // namespace

void PrepareWorkDir(const Text& workDir, const StartupResources& resources) {
    if (!DirectoryExists(workDir)) {
        CreateDirectoryPath(workDir);
    }
    // An archive left by an earlier start is kept as it is (its flavour included).
    const Text archive = WorkDirFile(workDir, "Aria2.zip");
    std::error_code ec;
    if (!std::filesystem::exists(FsPath(archive), ec)) {
        WriteFile(archive, IsSystem64Bit() ? resources.engineArchive64 : resources.engineArchive32);
    }
    ExtractZip(archive, workDir);
}

bool RunStartup(AppState& state, StartupWindow& window, const StartupResources& resources) {
    const CarriedConfig carried = ReadCarriedConfig(resources.carriedBlock);
    state.documentKind = carried.documentKind;
    window.SetTitle(carried.title);
    state.packageFileName = carried.packageFileName;
    state.webPageAddress = carried.webPageAddress;
    state.documentId = DecodeDocumentAddress(carried.storedAddress, BuildDocumentIdKey());

    PrepareWorkDir(state.workDir, resources);
    // Before the second thread: the library's set-up is not safe beside other calls into it.
    curl_global_init(CURL_GLOBAL_ALL);

    // The document and then its picture and music are fetched while the engine starts and
    // answers; both wait on the network or on a process, seldom on the processor. The windows
    // change only once both are done, in the order they always had, and not at all when the
    // engine fails.
    DocumentFetch document(state);
    std::jthread fetcher([&document] { document.Run(); });

    EngineLaunchParams engine;
    engine.exePath = WorkDirFile(state.workDir, kEngineExecutableName);
    engine.rpcPort = resources.rpcPort;
    engine.listenPort = resources.listenPort;
    engine.dhtPort = resources.dhtPort;
    state.engineLaunch = engine;
    state.engineProbeWindowMs = resources.engineProbeWindowMs;
    if (!LaunchEngine(state.engine, state.settings, engine, resources.engineProbeWindowMs)) {
        // The user hears of it at once; the document's fetch, bounded by its time-outs, ends
        // before this returns, and whatever it brings goes unused.
        document.GiveUp();
        TakeFatalExit(state, window);
        return false;
    }

    fetcher.join();
    state.remote = document.remote;
    // An unusable checksum leaves the package unchecked, as a document without one does; the
    // publisher is told once, here.
    if (const std::string problem = FileChecksumProblem(state.remote.fileChecksum);
        !problem.empty()) {
        std::fprintf(stderr, "corvane: %s\n", problem.c_str());
    }
    ShowRemoteDisplay(state.remote, document.display, window, MusicFilePath(state.workDir));
    window.CloseSplash();
    return true;
}

}  // namespace corvane
