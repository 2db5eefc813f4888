#pragma once

// The resolution of a source's share address into the address the engine downloads from: one
// at a time, within the document's deadline. A result that comes past the deadline, or after
// a newer resolution began, is dropped.

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/shell/download/job_ports.h"

namespace corvane {

// How long a resolution runs before the status line names the source being resolved.
inline constexpr std::chrono::milliseconds kResolvingTextDelay{2000};
// How long a resolution past its deadline may still talk to its drive: its exchanges stop a
// little after the job has gone on, so a thread left behind ends soon after.
inline constexpr std::chrono::seconds kLateResolutionGrace{2};

class AddressResolution {
  public:
    struct Handlers {
        std::function<void()> slow;  // still running after kResolvingTextDelay
        std::function<void(DownloadResolution)> done;
        std::function<void()> overdue;  // the deadline passed first
    };

    AddressResolution(JobClock& clock, JobResolver& resolver)
        : clock_(clock), resolver_(resolver) {}
    AddressResolution(const AddressResolution&) = delete;
    AddressResolution& operator=(const AddressResolution&) = delete;

    // Resolves `request` within `deadline`, in place of any resolution still running.
    void Start(DownloadRequest request, std::chrono::seconds deadline, Handlers handlers);

  private:
    JobClock& clock_;
    JobResolver& resolver_;
    std::uint64_t started_ = 0;  // resolutions started, so each has a number
    std::uint64_t awaited_ = 0;  // the one whose result is awaited; 0: none
};

}  // namespace corvane
