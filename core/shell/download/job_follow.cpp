// The extraction that follows the download: started once the engine knows the package's size,
// and told what of the package is on disk as the engine reports it.

#include "core/installer/install_flow.h"
#include "core/installer/streaming_install.h"
#include "core/shell/download/download_job.h"

namespace corvane {

bool DownloadJob::Following() const {
    return ports_.extraction.Started() || !extractionTried_;
}

void DownloadJob::OnDisk(const StatusSnapshot& snapshot) {
    FollowWithExtraction(snapshot);
}

void DownloadJob::FollowWithExtraction(const StatusSnapshot& snapshot) {
    const std::uint64_t total = snapshot.totalLength;
    if (!extractionTried_) {
        // A swarm's pieces come in any order, and its directory cannot be fetched ahead.
        if (!Holding() || total == 0 || snapshot.torrent ||
            !StreamsWhileDownloading(context_.packageFileName) ||
            IsHandedToUserArchiver(context_.packageFileName)) {
            return;
        }
        extractionTried_ = true;
        ports_.extraction.Start(PackagePath(), installDir_, total, *link_);
    }
    if (ports_.extraction.Started()) {
        poller_.Follow();
        ports_.extraction.Advance(PiecesOnDisk(snapshot.bitfield, snapshot.pieceLength, total));
    }
}

}  // namespace corvane
