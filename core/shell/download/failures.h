#pragma once

// Why a download fails and what its failure display says: the causes read from the engine's
// answers, and the texts of every failure the job can show.

#include <optional>

#include "core/engine/engine_client.h"
#include "core/text/text.h"

namespace corvane {

struct HealthFailure {
    enum class Kind {
        NoSpace,
        StalledResume,
        UnknownSize,
        EngineError,
        Stalled,
        EngineLost,
        ChecksumMismatch
    };
    Kind kind;
    Text detail;               // for the panel's edit box
    Text status;               // for the status line; "" leaves it as it is
    bool deletePackage;        // the package and its ".aria2" control file go
    bool backToDirectoryPage;  // the user picks another directory
    bool openWebPage;
};

// The failure a tick's snapshot shows: the engine reports the task in error (a full disk, a
// server that failed all its tries, a checksum that does not match). Its error text is shown;
// the partial package and its control file stay for the next start. A checksum that does not
// match gives ChecksumFailure instead. None otherwise.
std::optional<HealthFailure> EngineFailure(const StatusSnapshot& snapshot, const Text& documentId);

// What an engine failure comes from, read from its error code, the HTTP status its message
// names and the message itself.
enum class EngineCause {
    NoCode,       // the engine gave no code
    Expired,      // the server refused the address (HTTP 403 or 410): a drive's signed address
                  // has expired
    NotFound,     // the server no longer knows the address (HTTP 404)
    Unreachable,  // no connection could be made, or it was cut (refused, reset)
    TimedOut,     // the server did not answer in time
    ServerError,  // the server failed (HTTP 5xx)
    DiskFull,
    Checksum,
    BadMagnet,
    Other,  // anything else the engine's code says
};

EngineCause EngineFailureCause(const StatusSnapshot& snapshot);

// Whether the cause is a brief outage of the server, which a later try may well ride through.
bool OutageCause(EngineCause cause);

// Whether a new address may cure the failure: the server refused the address or no longer
// knows it, or answered with an HTTP error the engine names no status for (it ran out of
// addresses after such answers).
bool AddressRefused(const StatusSnapshot& snapshot);

// The hint an engine failure's display gives: the cause in the user's words, with the HTTP
// status where the server gave one. "未知错误" only when the engine gave no code.
Text EngineFailureHint(const StatusSnapshot& snapshot);

// The engine's error code for a magnet link it cannot read.
inline constexpr int kBadMagnetErrorCode = 27;

// The display of a magnet link the engine refused to take (no hash, or one it cannot read): its
// error for a malformed magnet link, shown as any engine error; nothing was written.
HealthFailure MagnetRefusedFailure(const Text& documentId);

// The engine's error code for a download whose bytes do not match the checksum it was given.
inline constexpr int kChecksumErrorCode = 32;

// The display of a package that does not match its checksum: the package and its control file
// go, so that the wrong bytes are never installed. An engine error of kChecksumErrorCode gives
// this display too.
HealthFailure ChecksumFailure(const Text& documentId);

// The display of a download that stopped moving: the stalled texts, the files kept so that a
// later start resumes.
HealthFailure StalledFailure(const Text& documentId);

// The display of a download whose engine was lost twice (or could not be started again): the
// failure texts; the files stay, so that a later start resumes.
HealthFailure EngineLostFailure(const Text& documentId);

// The failure display's first line: the last eight characters of the document's identity.
Text ErrorIdLine(const Text& documentId);

// The display of a download that stopped moving, of `kind`.
HealthFailure StalledDisplay(const Text& documentId, HealthFailure::Kind kind, bool deletePackage);

}  // namespace corvane
