/*
 * The deadline timer and the resolver's answer race to clear awaited_, and each callback acts only
 * while its captured number still matches.
 */
#include "core/shell/download/address_resolution.h"

#include <memory>

namespace corvane {

void AddressResolution::Start(DownloadRequest request, std::chrono::seconds deadline,
                              Handlers handlers) {
    const std::uint64_t resolution = ++started_;
    awaited_ = resolution;
    // With a 30 s deadline the request carries now + 32 s, while overdue() is due at 30 s.
    request.deadline = clock_.Now() + deadline + kLateResolutionGrace;
    auto shared = std::make_shared<Handlers>(std::move(handlers));
    clock_.After(kResolvingTextDelay, [this, resolution, shared] {
        if (awaited_ == resolution && shared->slow) {
            shared->slow();
        }
    });
    clock_.After(deadline, [this, resolution, shared] {
        if (awaited_ == resolution) {
            awaited_ = 0;  // whatever it brings later is dropped
            shared->overdue();
        }
    });
    resolver_.Resolve(request, [this, resolution, shared](DownloadResolution result) {
        if (awaited_ == resolution) {
            // Cleared before the handler runs: done() may call Start, whose new number a later
            // reset would wipe out.
            awaited_ = 0;
            shared->done(std::move(result));
        }
    });
}

}  // namespace corvane
