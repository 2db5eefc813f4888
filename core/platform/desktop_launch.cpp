#include "core/platform/desktop_launch.h"

#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/text/encoding.h"

namespace corvane {

bool StartProgramDetached(std::string_view program, std::string_view workDir) {
    if (program.empty()) {
        return false;
    }
    ProcessOptions options;
    options.workingDirectory = FsPath(workDir).string();
    options.discardOutput = false;
    return StartProcess({FsPath(program).string()}, options) > 0;
}

bool OpenWithDefaultHandler(std::string_view address) {
    if (address.empty()) {
        return false;
    }
    ProcessOptions options;
    options.discardOutput = false;
    options.searchPath = true;
    return StartProcess({"xdg-open", GbkToUtf8(address)}, options) > 0;
}

}  // namespace corvane
