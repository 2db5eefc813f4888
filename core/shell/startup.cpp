#include "core/shell/startup.h"

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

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

StartupWork::StartupWork(const AppState& state, const StartupResources& resources)
    : settings_(state.settings), workDir_(state.workDir), resources_(resources) {
    const CarriedConfig carried = ReadCarriedConfig(resources.carriedBlock);
    documentKind_ = carried.documentKind;
    documentId_ = DecodeDocumentAddress(carried.storedAddress, BuildDocumentIdKey());
    launch_.exePath = WorkDirFile(workDir_, kEngineExecutableName);
    launch_.rpcPort = resources.rpcPort;
    launch_.listenPort = resources.listenPort;
    launch_.dhtPort = resources.dhtPort;
    launch_.libraryPath = resources.engineLibraryPath;
    // Before the threads: the library's set-up is not safe beside other calls into it.
    curl_global_init(CURL_GLOBAL_ALL);
    // Both wait on a process or on the network, seldom on the processor.
    engineThread_ = std::jthread([this] { StartEngine(); });
    documentThread_ = std::jthread([this] { FetchDocument(); });
}

void StartupWork::StartEngine() {
    PrepareWorkDir(workDir_, resources_);
    engineAnswered_ = LaunchEngine(engine_, settings_, launch_, resources_.engineProbeWindowMs);
}

void StartupWork::FetchDocument() {
    remote_ = documentKind_ == "腾讯文档id"_gbk
                  ? FetchTencentDocument(settings_, documentId_, &documentProblem_)
                  : FetchShimoDocument(settings_, documentId_, &documentProblem_);
    // Nothing of a document that could not be read is shown.
    if (givenUp_.load() || !documentProblem_.empty()) {
        return;
    }
    display_ =
        FetchRemoteDisplay(remote_, settings_, [this](const Text& address, std::size_t maxBytes) {
            return FetchDisplayBody(settings_, address, maxBytes);
        });
}

bool StartupWork::WaitForEngine(EngineEndpoint& engine) {
    if (engineThread_.joinable()) {
        engineThread_.join();
    }
    engine = engine_;
    return engineAnswered_;
}

void StartupWork::WaitForDocument(RemoteConfig& remote, FetchedDisplay& display,
                                  std::string& problem) {
    if (documentThread_.joinable()) {
        documentThread_.join();
    }
    remote = remote_;
    display = display_;
    problem = documentProblem_;
}

bool RunStartup(AppState& state, StartupWindow& window, const StartupResources& resources,
                StartupWork* begun) {
    const CarriedConfig carried = ReadCarriedConfig(resources.carriedBlock);
    state.documentKind = carried.documentKind;
    window.SetTitle(carried.title);
    state.packageFileName = carried.packageFileName;
    state.webPageAddress = carried.webPageAddress;
    state.documentId = DecodeDocumentAddress(carried.storedAddress, BuildDocumentIdKey());

    std::optional<StartupWork> own;
    StartupWork& work = begun != nullptr ? *begun : own.emplace(state, resources);
    state.engineLaunch = work.launch();
    state.engineProbeWindowMs = resources.engineProbeWindowMs;
    if (!work.WaitForEngine(state.engine)) {
        // The user hears of it at once; the document's fetch, bounded by its time-outs, ends
        // before the work goes, and whatever it brings goes unused.
        work.GiveUpDisplay();
        TakeFatalExit(state, window);
        return false;
    }

    FetchedDisplay display;
    std::string unreadable;
    work.WaitForDocument(state.remote, display, unreadable);
    if (!unreadable.empty()) {
        // A document that came but cannot be read would send the user into a download of
        // nothing: the start ends now, saying why.
        std::fprintf(stderr, "corvane: %s\n", unreadable.c_str());
        window.ShowFatalMessage("获取云端数据失败，请尝试重新运行"_gbk, "提示"_gbk);
        window.EndProcess();
        return false;
    }
    // An unusable checksum leaves the package unchecked, as a document without one does; the
    // publisher is told once, here.
    if (const std::string problem = FileChecksumProblem(state.remote.fileChecksum);
        !problem.empty()) {
        std::fprintf(stderr, "corvane: %s\n", problem.c_str());
    }
    ShowRemoteDisplay(state.remote, display, window, MusicFilePath(state.workDir));
    window.CloseSplash();
    return true;
}

}  // namespace corvane
