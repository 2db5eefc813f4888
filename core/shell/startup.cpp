#include "core/shell/startup.h"

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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

bool RunStartup(AppState& state, StartupWindow& window, const StartupResources& resources) {
    const CarriedConfig carried = ReadCarriedConfig(resources.carriedBlock);
    state.documentKind = carried.documentKind;
    window.SetTitle(carried.title);
    state.packageFileName = carried.packageFileName;
    state.webPageAddress = carried.webPageAddress;
    state.documentId = DecodeDocumentAddress(carried.storedAddress, BuildDocumentIdKey());

    PrepareWorkDir(state.workDir, resources);
    curl_global_init(CURL_GLOBAL_ALL);

    EngineLaunchParams engine;
    engine.exePath = WorkDirFile(state.workDir, kEngineExecutableName);
    engine.rpcPort = resources.rpcPort;
    engine.listenPort = resources.listenPort;
    engine.dhtPort = resources.dhtPort;
    engine.libraryPath = resources.engineLibraryPath;
    state.engineLaunch = engine;
    state.engineProbeWindowMs = resources.engineProbeWindowMs;
    if (!LaunchEngine(state.engine, state.settings, engine, resources.engineProbeWindowMs)) {
        TakeFatalExit(state, window);
        return false;
    }

    state.remote = state.documentKind == "腾讯文档id"_gbk
                       ? FetchTencentDocument(state.settings, state.documentId)
                       : FetchShimoDocument(state.settings, state.documentId);
    // An unusable checksum leaves the package unchecked, as a document without one does; the
    // publisher is told once, here.
    if (const std::string problem = FileChecksumProblem(state.remote.fileChecksum);
        !problem.empty()) {
        std::fprintf(stderr, "corvane: %s\n", problem.c_str());
    }
    ApplyRemoteDisplay(
        state.remote, state.settings, window,
        [&state](const Text& address, std::size_t maxBytes) {
            return FetchDisplayBody(state.settings, address, maxBytes);
        },
        MusicFilePath(state.workDir));
    window.CloseSplash();
    return true;
}

}  // namespace corvane
