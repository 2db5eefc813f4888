#pragma once

// One extraction through the archive library the program carries: its command line, the call
// and the judging of its text report.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/text/text.h"

namespace corvane {

class MemoryLibrary;

// Told about the extraction in progress: (state, percent of the current file).
using ExtractProgressRoutine = std::function<void(int state, int percent)>;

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

// The library's command line: x "<archivePath>" -o"<targetDir>" and the switches of options,
// in this order: password, -r, includes, overwrite, confirm, -hide, -mmt. Paths are not
// escaped.
Text BuildExtractCommandLine(std::string_view archivePath, std::string_view targetDir,
                             const ExtractOptions& options = {});

// The result the library's report stands for: "operation aborted" or "break signaled" give
// kExtractAborted, else "error:" gives kExtractError, else kExtractSuccess; letter case is
// ignored and the text ends at its first zero byte.
int JudgeExtractOutput(std::string_view output);

// The cause the first "ERROR:" line of a library's report names ("Cannot create folder … :
// Read-only file system"), at most 400 bytes; empty when there is none.
std::string FirstErrorLine(std::string_view report);

// The carried archive library, mapped from memory while an installation (or the extraction
// that follows the download) needs it.
class ArchiveExtractor {
  public:
    ArchiveExtractor() = default;
    ~ArchiveExtractor();
    ArchiveExtractor(const ArchiveExtractor&) = delete;
    ArchiveExtractor& operator=(const ArchiveExtractor&) = delete;

    // Maps the carried library image (or `image`, another library's) in place of any mapped
    // one; true when it could be mapped.
    bool LoadArchiver();
    bool LoadArchiver(std::string_view image);

    // Frees the mapped library, if any.
    void UnloadArchiver();

    // The mapped library; null when none is.
    const MemoryLibrary* Library() const { return library_.get(); }
    // The same, shared with whoever needs the library beyond this holder's life.
    std::shared_ptr<MemoryLibrary> SharedLibrary() const { return library_; }
    // The routine of the last Extract; empty if none.
    const ExtractProgressRoutine& ProgressRoutine() const { return progressRoutine_; }

    // Runs one extraction with the mapped library and judges its report. `owner` is the window
    // the library's progress window "Extracting" belongs to (a QWidget*), or null; called on
    // the Qt application's thread, the call keeps that thread's events flowing (timers fire)
    // until the extraction ends. options.progressRoutine receives (state, percent) for each
    // event the library reports. kExtractError when no library is mapped or it lacks one of
    // its three exports.
    int Extract(void* owner, std::string_view archivePath, std::string_view targetDir,
                const ExtractOptions& options = {});
    // What the last Extract's report named as its first error (FirstErrorLine); empty after
    // one without.
    const std::string& LastError() const { return lastError_; }

  private:
    std::shared_ptr<MemoryLibrary> library_;
    ExtractProgressRoutine progressRoutine_;
    std::string lastError_;
};

}  // namespace corvane
