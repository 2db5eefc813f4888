#pragma once

// One extraction through the archive library the program carries: its command line, the call
// and the judging of its text report.

#include <functional>
#include <string_view>
#include <vector>

#include "core/shell/app_state.h"
#include "core/text/text.h"

namespace corvane {

// The optional arguments of Extract; each default adds nothing to the command line.
struct ExtractOptions {
    Text password;                           // " -p" + password when not empty
    std::vector<Text> includeNames;          // ' -i!"' + name + '"' for each
    int noRecurse = 0;                       // " -r" when 0
    int overwriteMode = 0;                   // 1 -aoa, 2 -aos, 3 -aou, 4 -aot
    int confirmMode = 0;                     // 1 -y, 2 -n, 3 -a, 4 -s, 5 -q
    int showProgress = 0;                    // " -hide" when 0 (and a progress routine is given)
    int multiThread = 0;                     // " -mmt" when not 0
    ExtractProgressRoutine progressRoutine;  // none: the library's dialog is always shown
};

// The options the install flow extracts with: overwrite everything (-aoa), answer yes (-y),
// the library's window shown, all cores (-mmt).
ExtractOptions InstallExtractOptions();

// Results of Extract.
inline constexpr int kExtractSuccess = 0;
inline constexpr int kExtractError = 1;
inline constexpr int kExtractAborted = 2;

// Maps the carried library image into state.archiveLibrary; true when it could be mapped.
bool LoadArchiver(AppState& state);

// Frees state.archiveLibrary and sets it to none.
void UnloadArchiver(AppState& state);

// The library's command line: x "<archivePath>" -o"<targetDir>" and the switches of options,
// in this order: password, -r, includes, overwrite, confirm, -hide, -mmt. Paths are not
// escaped.
Text BuildExtractCommandLine(std::string_view archivePath, std::string_view targetDir,
                             const ExtractOptions& options = {});

// The result the library's report stands for: "operation aborted" or "break signaled" give
// kExtractAborted, else "error:" gives kExtractError, else kExtractSuccess; letter case is
// ignored and the text ends at its first zero byte.
int JudgeExtractOutput(std::string_view output);

// Runs one extraction with the library in state.archiveLibrary and judges its report. `owner`
// is the window the library's progress window "Extracting" belongs to (a QWidget*), or null;
// called on the Qt application's thread, the call keeps that thread's events flowing (timers
// fire) until the extraction ends. Stores
// options.progressRoutine in state.extractProgressRoutine, which receives (state, percent)
// for each event the library reports. kExtractError when the library is not mapped or lacks
// one of its three exports.
int Extract(AppState& state, void* owner, std::string_view archivePath, std::string_view targetDir,
            const ExtractOptions& options = {});

}  // namespace corvane
