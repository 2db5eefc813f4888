#pragma once

// The installation a start finds in the install folder, and its update to the server's package:
// a current, whole installation ends the start at once; an older one is brought up to date
// once the source is resolved, fetching only what changed; whatever the update cannot do, the
// whole download does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/config/remote_config.h"
#include "core/config/settings.h"
#include "core/shell/download/job_notes.h"
#include "core/shell/download/job_ports.h"

namespace corvane {

// The package's address and request lines as the engine would send them, for a fetch of our
// own (the update's ranges).
RemotePackage RemotePackageOf(const ResolvedLink& link, const std::string& caBundle);

// `report` as a window can take an update's progress: a new plan at once, the bytes a few
// times a second (kUpdateProgressEvery apart). The update calls it on its own thread; `now`
// tells the time there.
inline constexpr std::chrono::milliseconds kUpdateProgressEvery{250};
std::function<void(const UpdateProgress&)> ThrottledUpdateProgress(
    std::function<void(const UpdateProgress&)> report,
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now);

class UpdateStep {
  public:
    UpdateStep(JobClock& clock, JobInstallation* installation, const JobNotes& notes)
        : clock_(clock), installation_(installation), notes_(notes) {}
    UpdateStep(const UpdateStep&) = delete;
    UpdateStep& operator=(const UpdateStep&) = delete;

    enum class Found {
        Nothing,  // no usable installation: the package is downloaded and installed whole
        Current,  // the record names the document's package and every file is as recorded
        Older,    // an installation to update once the source is resolved
    };
    // Looks at `installDir` (a start's first step).
    Found Look(const Text& installDir, const RemoteConfig& remote);
    // Whether an installation waits for its update.
    bool Pending() const { return installed_.has_value(); }

    // Updates the installation found to the package `link` serves. `progress` gets the
    // update's progress with the seconds since it began; `done` its outcome.
    void Start(const ResolvedLink& link, const Text& installDir, const Settings& settings,
               const RemoteConfig& remote,
               std::function<void(const UpdateProgress&, double seconds)> progress,
               std::function<void(UpdateOutcome)> done);

  private:
    JobClock& clock_;
    JobInstallation* installation_;
    const JobNotes& notes_;
    std::optional<InstalledView> installed_;
    std::uint64_t updates_ = 0;  // updates started: a late answer names an older one
};

}  // namespace corvane
