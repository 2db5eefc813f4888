/*
 * Passes an address, converted from GBK to UTF-8, to xdg-open as one argument and reports only
 * whether that process started.
 */
#include "core/platform/desktop_launch.h"

#include "core/platform/process.h"
#include "core/text/encoding.h"

namespace corvane {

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
