// What a start finds before it downloads: a package already in the download folder (digested
// when the document names a checksum), a control file a full disk tore, and an installation
// to update in place.

#include <algorithm>

#include "core/engine/control_file.h"
#include "core/installer/install_flow.h"
#include "core/resolvers/magnet_link.h"
#include "core/shell/download/download_job.h"
#include "core/text/encoding.h"

namespace corvane {

bool DownloadJob::StartFromPackage() {
    // A package without the engine's control file beside it is a finished download. Beside a
    // recorded installation, one the document's digest cannot check may be the installed
    // version itself: the server is asked instead.
    const std::optional<FileChecksum> checksum = ParseFileChecksum(context_.remote->fileChecksum);
    if (!ports_.files.Exists(PackagePath()) ||
        ports_.files.Exists(ControlFilePath(PackagePath())) || (update_.Pending() && !checksum)) {
        return false;
    }
    if (!checksum) {
        SetPhase(JobPhase::Complete);
        ports_.host.Install();
        return true;
    }
    SetPhase(JobPhase::CheckingPackage);
    view_.status = "正在校验安装包"_gbk;
    view_.progress = 0;
    Render();
    ports_.digest.Check(
        PackagePath(), *checksum,
        [this](int percent) {
            view_.progress = percent;
            Render();
        },
        [this](bool matches) { PackageChecked(matches); });
    return true;
}

void DownloadJob::DropTornControlFile() {
    // A swarm's package keeps an empty stand-in control file while it is incomplete.
    if (IsMagnetLink(context_.remote->shareAddress) || !ports_.files.Exists(PackagePath()) ||
        !ports_.controlFiles.Torn(PackagePath())) {
        return;
    }
    // The engine would refuse to resume from it, and a start after it would fail the same way:
    // the package is fetched afresh.
    ports_.controlFiles.Restore(PackagePath());
    if (ports_.controlFiles.Torn(PackagePath())) {
        notes_.Warn(
            "the download's control file is damaged (a full disk?) and no whole copy is kept; "
            "the package is downloaded afresh");
        ports_.files.RemovePackage(PackagePath());
    }
}

void DownloadJob::PackageChecked(bool matches) {
    if (matches) {
        SetPhase(JobPhase::Complete);
        ports_.host.Install();
        return;
    }
    ports_.files.RemovePackage(PackagePath());
    if (ports_.files.Exists(PackagePath())) {
        // The wrong bytes cannot be removed: they are never installed, and the user is told.
        SetPhase(JobPhase::Failed);
        ShowFailure(ChecksumFailure(context_.documentId));
        return;
    }
    // The normal start, which now finds no package and downloads it.
    SetPhase(JobPhase::Idle);
    Start(context_, directory_, installDir_);
}

void DownloadJob::StartUpdate(DownloadResolution resolution) {
    SetPhase(JobPhase::Updating);
    view_.status = "正在检查更新"_gbk;
    view_.progress = 0;
    Render();
    const ResolvedLink link = *resolution.link;
    update_.Start(
        link, installDir_, *context_.settings, *context_.remote,
        [this](const UpdateProgress& progress, double seconds) {
            UpdateProgressed(progress, seconds);
        },
        [this, resolution = std::move(resolution)](UpdateOutcome outcome) mutable {
            UpdateEnded(std::move(resolution), std::move(outcome));
        });
}

void DownloadJob::UpdateProgressed(const UpdateProgress& progress, double seconds) {
    if (phase_ != JobPhase::Updating || progress.toFetch == 0) {
        return;
    }
    const std::uint64_t fetched = std::min(progress.fetched, progress.toFetch);
    view_.status = UpdatingText(progress.toFetch, progress.packageSize);
    view_.progress = static_cast<int>(fetched * 100 / progress.toFetch);
    view_.detail = UpdatingDetail(fetched, progress.toFetch, seconds);
    Render();
}

void DownloadJob::UpdateEnded(DownloadResolution resolution, UpdateOutcome outcome) {
    if (phase_ != JobPhase::Updating) {
        return;
    }
    ports_.host.Probed(outcome.identity);
    switch (outcome.result) {
        case UpdateOutcome::Result::Current:
            ShowInstalled(CurrentText());
            return;
        case UpdateOutcome::Result::Updated:
            ShowInstalled(UpdatedText());
            return;
        case UpdateOutcome::Result::Cancelled:
            SetPhase(JobPhase::Idle);
            return;
        case UpdateOutcome::Result::WholeDownload:
            break;
    }
    notes_.Warn("the installation is not updated in place (" + outcome.message +
                "); the whole package is downloaded");
    view_.progress = 0;
    view_.detail.clear();
    // A finished package left in the download folder is not known to be the server's: the
    // engine fetches the server's afresh instead of finding it complete.
    if (ports_.files.Exists(PackagePath()) &&
        !ports_.files.Exists(ControlFilePath(PackagePath()))) {
        ports_.files.RemovePackage(PackagePath());
    }
    FinishStart(std::move(resolution));
}

void DownloadJob::ShowInstalled(const Text& status) {
    SetPhase(JobPhase::Complete);
    view_.status = status;
    view_.caption = status;
    view_.progress = 100;
    Render();
    ports_.host.ShowInstalled(status);
}

}  // namespace corvane
