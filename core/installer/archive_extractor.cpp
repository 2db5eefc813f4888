/*
 * Unpacks an archive by handing a text command line to a library mapped from memory and reading
 * the verdict out of the text it writes back. LoadArchiver must succeed before Extract, which
 * builds the line, looks up the exports, sets the owner window and callback, runs the command and
 * releases the window. Progress reaches the caller's routine through activeRoutine, one pointer
 * for the whole process, so extractions may nest on one thread but must not overlap on two.
 */
#include "core/installer/archive_extractor.h"

#include <algorithm>
#include <cctype>

#include "archiver/sevenzip_api.h"
#include "core/installer/memory_library.h"
#include "core/text/cutters.h"
#include "embedded/archiver_image.h"

namespace corvane {

namespace {

constexpr std::uint32_t kOutputSize = 32768;

// The library's callback carries no context of ours, so the routine of the extraction in
// progress is reached through this pointer for the length of one SevenZip call.
const ExtractProgressRoutine* activeRoutine = nullptr;

// Returns 1 on every path, whatever the routine does. The percentage is computed in 64 bits
// because writeSize * 100 soon outgrows 32: 50,000,000 bytes written already give 5,000,000,000.
int OnArchiverEvent(void*, unsigned, unsigned state, SevenZipExtractingInfo* info) {
    if (activeRoutine == nullptr || !*activeRoutine) {
        return 1;
    }
    // An event without info is passed on as the end too, since there are no sizes to compute a
    // percentage from.
    if (state == SEVENZIP_STATE_END || info == nullptr) {
        (*activeRoutine)(SEVENZIP_STATE_END, 0);
        return 1;
    }
    // An empty file is complete as soon as it begins.
    const int percent =
        info->fileSize == 0
            ? 100
            : static_cast<int>(static_cast<std::uint64_t>(info->writeSize) * 100 / info->fileSize);
    (*activeRoutine)(static_cast<int>(state), percent);
    return 1;
}

bool Contains(std::string_view text, std::string_view marker) {
    return text.find(marker) != std::string_view::npos;
}

}  // namespace

ExtractOptions InstallExtractOptions() {
    ExtractOptions options;
    options.overwriteMode = 1;
    options.confirmMode = 1;
    options.showProgress = 1;
    options.multiThread = 1;
    return options;
}

ArchiveExtractor::~ArchiveExtractor() {
    UnloadArchiver();
}

bool ArchiveExtractor::LoadArchiver() {
    return LoadArchiver(embedded::ArchiverImage());
}

bool ArchiveExtractor::LoadArchiver(std::string_view image) {
    // The result replaces library_ either way, so a failed load also lets go of the library mapped
    // before.
    library_ = MemoryLibrary::Load(image);
    return library_ != nullptr;
}

void ArchiveExtractor::UnloadArchiver() {
    MemoryLibrary::Free(library_);
}

// With InstallExtractOptions, archive "a.7z" and target "/t" the line is: x "a.7z" -o"/t" -r -aoa
// -y -mmt.
Text BuildExtractCommandLine(std::string_view archivePath, std::string_view targetDir,
                             const ExtractOptions& options) {
    Text line = "x \"";
    line.append(archivePath).append("\" -o\"").append(targetDir).append("\"");
    if (!options.password.empty()) {
        line += " -p" + options.password;
    }
    if (options.noRecurse == 0) {
        line += " -r";
    }
    for (const Text& name : options.includeNames) {
        line += " -i!\"" + name + "\"";
    }
    static constexpr const char* kOverwrite[] = {" -aoa", " -aos", " -aou", " -aot"};
    // The range check guards the table index; 0 or any number past the table adds no switch.
    if (options.overwriteMode >= 1 && options.overwriteMode <= 4) {
        line += kOverwrite[options.overwriteMode - 1];
    }
    static constexpr const char* kConfirm[] = {" -y", " -n", " -a", " -s", " -q"};
    if (options.confirmMode >= 1 && options.confirmMode <= 5) {
        line += kConfirm[options.confirmMode - 1];
    }
    // Without a routine to report to, the library's own window is the only progress shown.
    const bool showProgress = !options.progressRoutine || options.showProgress != 0;
    if (!showProgress) {
        line += " -hide";
    }
    if (options.multiThread != 0) {
        line += " -mmt";
    }
    return line;
}

// A report with none of the markers, an empty one included, counts as success. The unsigned char
// parameter matters because tolower is undefined for negative values, which GBK bytes can be where
// char is signed.
int JudgeExtractOutput(std::string_view output) {
    std::string lower(output.substr(0, output.find('\0')));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (Contains(lower, "operation aborted") || Contains(lower, "break signaled")) {
        return kExtractAborted;
    }
    return Contains(lower, "error:") ? kExtractError : kExtractSuccess;
}

int ArchiveExtractor::Extract(void* owner, std::string_view archivePath, std::string_view targetDir,
                              const ExtractOptions& options) {
    // Both fields are set before the early returns, so a call that never reaches the library does
    // not leave the previous call's error in LastError.
    progressRoutine_ = options.progressRoutine;
    lastError_.clear();
    const Text commandLine = BuildExtractCommandLine(archivePath, targetDir, options);
    if (!library_) {
        return kExtractError;
    }
    const auto setOwner = reinterpret_cast<SevenZipSetOwnerWindowExFunction>(
        library_->GetExport("SevenZipSetOwnerWindowEx"));
    const auto run = reinterpret_cast<SevenZipFunction>(library_->GetExport("SevenZip"));
    const auto killOwner = reinterpret_cast<SevenZipKillOwnerWindowExFunction>(
        library_->GetExport("SevenZipKillOwnerWindowEx"));
    // Checked before the first call, so the owner window is not set when the export that releases
    // it is absent.
    if (setOwner == nullptr || run == nullptr || killOwner == nullptr) {
        return kExtractError;
    }
    // Keeps the library mapped for the whole call, whatever the routines do with this object.
    const std::shared_ptr<MemoryLibrary> library = library_;
    // A local copy, because events run during the call and a nested Extract on this object would
    // overwrite progressRoutine_ while activeRoutine still pointed at it.
    const ExtractProgressRoutine routine = progressRoutine_;
    const ExtractProgressRoutine* outer = activeRoutine;
    activeRoutine = &routine;
    setOwner(owner, &OnArchiverEvent);
    std::string output(kOutputSize, '\0');
    run(owner, commandLine.c_str(), output.data(), kOutputSize);
    killOwner(owner);
    // Puts back the routine of an enclosing extraction, or null when there was none.
    activeRoutine = outer;
    // Cuts the zero padding; a report that fills the buffer without a zero byte keeps its whole
    // length.
    output.resize(output.find('\0') == std::string::npos ? output.size() : output.find('\0'));
    lastError_ = FirstErrorLine(output);
    return JudgeExtractOutput(output);
}

std::string FirstErrorLine(std::string_view report) {
    for (std::string_view line : TextLines(report)) {
        // Only a line that starts with the marker and has text after it counts: "ERROR:  Disk
        // full" gives "Disk full", while a bare "ERROR:" is passed over. JudgeExtractOutput finds
        // the marker anywhere and in any letter case, so kExtractError can come with an empty
        // cause.
        if (line.size() > 6 && (line.starts_with("ERROR:") || line.starts_with("error:"))) {
            line.remove_prefix(6);
            while (!line.empty() && line.front() == ' ') {
                line.remove_prefix(1);
            }
            return std::string(line.substr(0, 400));
        }
    }
    return {};
}

}  // namespace corvane
