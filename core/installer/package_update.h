#pragma once

// An installed package brought to the version on the server by fetching only what changed.
// The server's directory of the new version (a zip's central directory, a 7z's header) is read
// with ranged requests and compared with the installation's record; the changed and new
// entries (for a 7z, the blocks holding them) are fetched, extracted into a folder inside the
// install folder and checked against their CRC32. Only then is a journal written, and the
// files moved into place by following it; files the new version no longer has are removed.
// Files the record does not list are never touched. A stop before the journal leaves the old
// version whole; a stop after it is finished by RecoverUpdate.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/installer/install_record.h"
#include "core/installer/range_fetch.h"

namespace corvane {

struct UpdateRequest {
    RemotePackage package;
    std::filesystem::path installDir;
    InstallRecord record;            // the installation's record as loaded
    std::vector<FileDamage> damage;  // files found missing or damaged: fetched again
    std::string digest;              // the document's checksum text; "" when it names none
    int connections = 4;
    // Past this share of the package, fetching the changes costs about what the whole does.
    double worthShare = 0.6;
};

struct UpdateProgress {
    std::uint64_t fetched = 0;      // bytes fetched so far, directory included
    std::uint64_t toFetch = 0;      // bytes the plan fetches; 0 until it is made
    std::uint64_t packageSize = 0;  // the whole package
};

struct UpdateOutcome {
    enum class Result {
        // The installation is the server's package, whole: no file was changed (the record
        // may have taken the server's identity).
        Current,
        Updated,        // the changed files are in place and recorded
        WholeDownload,  // an update cannot or should not be made: download and install whole
        Cancelled,
    };
    Result result = Result::WholeDownload;
    std::string message;                  // why, for WholeDownload (UTF-8)
    PackageIdentity identity;             // what the server said of the package
    std::uint64_t fetched = 0;            // bytes fetched, directory included
    std::uint64_t toFetch = 0;            // bytes the plan fetched
    std::uint64_t changedCompressed = 0;  // the changed entries' own compressed bytes
    std::size_t changedFiles = 0;
    std::size_t removedFiles = 0;
};

// Runs the update on the calling thread (it blocks for as long as the fetch takes). `progress`
// hears of the plan and of the bytes as they come; `cancel` stops it within a moment, leaving
// the old version whole.
UpdateOutcome RunPackageUpdate(const UpdateRequest& request, const std::atomic<bool>& cancel,
                               const std::function<void(const UpdateProgress&)>& progress);

// Finishes an update that was stopped while its files were being moved, or clears what one
// stopped earlier left. Called before the installation is looked at; false with the reason
// when a journal is there but cannot be followed (the installation is then left as it is).
bool RecoverUpdate(const std::filesystem::path& installDir, std::string& error);

// The update's own folder inside the install folder.
std::filesystem::path UpdateFolder(const std::filesystem::path& installDir);

}  // namespace corvane
