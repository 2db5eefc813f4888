#pragma once

// The sources a download may come from and the move from one to the next: which sources the
// document offers, which failures a change of source can cure, what the window says while it
// switches, and whether a partial package fits the new source. The window carries the moves
// out; the decisions are made here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/config/remote_config.h"
#include "core/shell/download/failures.h"
#include "core/text/text.h"

namespace corvane {

// One place the package can come from.
struct DownloadSource {
    int number = 1;  // 1 for the document's first source, else the N of its "网盘名称N"
    Text driveName;
    Text driveToken;
    Text shareAddress;
};

struct SourceList {
    std::vector<DownloadSource> sources;  // the first source always, then the usable backups
    std::vector<std::string> skipped;     // one line (UTF-8) for each backup left out
};

// The document's sources in the order they are tried. The first is always there, as in a
// document without backups. A backup is left out, with a line saying why, when its drive name
// or share address is empty, when no drive of the table has its name, or when it repeats an
// earlier source (same drive, share and token): trying it again would fail the same way.
SourceList ListSources(const RemoteConfig& remote);

// `remote` with its drive, token and share address taken from `source`.
RemoteConfig WithSource(RemoteConfig remote, const DownloadSource& source);

// Why a source failed.
enum class SourceFailure {
    NoAddress,         // the resolver's result is no absolute http(s) address, or no drive
    ResolveTimeout,    // the resolution took longer than its deadline
    EngineError,       // the engine reports the task as error
    ChecksumMismatch,  // the engine's checksum of the finished file does not match
    NoSpace,           // the engine or the check finds the disk full
    UnknownSize,       // the check finds no size announced
    Stalled,           // the check finds no byte coming
};

// Whether another source can cure the failure: all but a full disk, which the user must free.
bool AnotherSourceHelps(SourceFailure failure);

// The failure an engine error code stands for.
SourceFailure EngineErrorFailure(int errorCode);

// The failure the check's findings stand for: the first of them that decides.
SourceFailure HealthFailureCause(const std::vector<HealthFailure>& failures);

// Walks the list: the current source, and the next one for a failure another source can cure.
class FailoverPlan {
  public:
    FailoverPlan() = default;
    explicit FailoverPlan(std::vector<DownloadSource> sources) : sources_(std::move(sources)) {}

    // The source in use; the first one before any move. Only valid with at least one source.
    const DownloadSource& Current() const { return sources_.at(index_); }
    bool OnLastSource() const { return index_ + 1 >= sources_.size(); }
    std::size_t Count() const { return sources_.size(); }
    // Moves to the next source and returns it when `failure` is one another source can cure
    // and one is left; nullopt (staying on the current one) otherwise.
    std::optional<DownloadSource> Next(SourceFailure failure);

  private:
    std::vector<DownloadSource> sources_;
    std::size_t index_ = 0;
};

// The status line while the job moves to a source: "正在切换备用线路N".
Text SwitchingText(const DownloadSource& source);
// The status line while a resolution takes long: "正在解析线路N（drive）".
Text ResolvingText(const DownloadSource& source);

// The failure display of a last source whose resolution passed its deadline: the files stay,
// so that a later start resumes.
HealthFailure ResolveTimeoutFailure(const Text& documentId, const DownloadSource& source);

// What to do with a partial package once the new source's size is known. `partialTotal` is the
// size the partial package's control file records (0: there is none); `newTotalLength` the
// engine's totalLength of the new task (0 while unknown).
enum class SizeVerdict { Wait, Resume, StartOver };
SizeVerdict CompareSizes(std::uint64_t partialTotal, std::uint64_t newTotalLength);

// The size the control file beside `packagePath` records; 0 when there is no whole one.
std::uint64_t PartialPackageTotal(const Text& packagePath);

}  // namespace corvane
