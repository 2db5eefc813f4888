/*
 * Decides at a start whether the installed copy is current, missing or worth updating, and runs
 * the update. Look() keeps an older installation in installed_, Start() uses it up, and both take
 * the wanted digest from the remote configuration. Start() needs a Look() that returned Older
 * before it, while answers to the update come back through callbacks that carry its number. The
 * free functions turn a resolved link into a request and thin out progress reports.
 */
#include "core/shell/download/update_step.h"

#include <chrono>

#include "core/installer/record_writer.h"
#include "core/platform/paths.h"
#include "core/text/encoding.h"

namespace corvane {

RemotePackage RemotePackageOf(const ResolvedLink& link, const std::string& caBundle) {
    RemotePackage package;
    package.url = GbkToUtf8(link.url);
    // The link carries its headers as one text with CRLF between them; empty pieces are dropped,
    // as they are no header lines.
    for (const Text& line : SplitText(link.header, "\r\n")) {
        if (!line.empty()) {
            package.headerLines.push_back(GbkToUtf8(line));
        }
    }
    package.userAgent = GbkToUtf8(link.userAgent);
    // "*" asks the engine for the download's own address as the referer; our requests say
    // the same, not a literal "*".
    package.referer = GbkToUtf8(link.referer == "*" ? link.url : link.referer);
    package.caBundle = caBundle;
    return package;
}

std::function<void(const UpdateProgress&)> ThrottledUpdateProgress(
    std::function<void(const UpdateProgress&)> report,
    std::function<std::chrono::steady_clock::time_point()> now) {
    // Starting a second in the past lets the first report through at once, even one whose plan is
    // still 0 bytes.
    auto shownAt = now() - std::chrono::seconds(1);
    std::uint64_t planned = 0;
    return [report = std::move(report), now = std::move(now), shownAt,
            planned](const UpdateProgress& progress) mutable {
        const auto at = now();
        // With an unchanged plan, reports at 0, 100 and 250 ms show the first and the third. A
        // dropped report is not kept for later, so the final byte count may go unshown.
        if (progress.toFetch == planned && at - shownAt < kUpdateProgressEvery) {
            return;
        }
        planned = progress.toFetch;
        shownAt = at;
        report(progress);
    };
}

UpdateStep::Found UpdateStep::Look(const Text& installDir, const RemoteConfig& remote) {
    // Forgets what an earlier start found, so Pending() is true only after this call returns
    // Older.
    installed_.reset();
    if (installation_ == nullptr || installDir.empty()) {
        return Found::Nothing;
    }
    InstalledView seen = installation_->Look(installDir);
    // Only a warning: the record's state below still decides what the start does.
    if (!seen.unfinishedUpdate.empty()) {
        notes_.Warn("an interrupted update cannot be finished: " + seen.unfinishedUpdate);
    }
    if (seen.state == RecordState::Invalid) {
        notes_.Warn("the installation's record is not used (" + seen.error +
                    "); the package is downloaded and installed whole");
        return Found::Nothing;
    }
    if (seen.state != RecordState::Loaded) {
        return Found::Nothing;
    }
    // With a digest the document names, the record alone tells a current installation: no
    // request goes out at all.
    const std::string digest = IdentityOf(remote.fileChecksum, 0, {}).digest;
    // An empty digest must not match, or a record without one would pass as current. Damaged files
    // also rule out Current, so that the update gets to repair them.
    if (!digest.empty() && seen.record.package.digest == digest && seen.damaged.empty()) {
        return Found::Current;
    }
    installed_ = std::move(seen);
    return Found::Older;
}

void UpdateStep::Start(const ResolvedLink& link, const Text& installDir, const Settings& settings,
                       const RemoteConfig& remote,
                       std::function<void(const UpdateProgress&, double seconds)> progress,
                       std::function<void(UpdateOutcome)> done) {
    // Relies on installed_ being set and installation_ not being null, both of which hold after
    // Look() returned Older.
    UpdateRequest request;
    request.package = RemotePackageOf(link, settings.tlsCaBundle);
    request.installDir = FsPath(installDir);
    // The damaged entries are indexes into the record's files, so their paths are read before the
    // record is moved away below.
    for (const std::uint32_t index : installed_->damaged) {
        request.damage.push_back({installed_->record.files[index].path, FileDamage::Kind::Damaged});
    }
    request.record = std::move(installed_->record);
    request.digest = IdentityOf(remote.fileChecksum, 0, {}).digest;
    // One update per press: whatever it ends in, the next step is the download.
    installed_.reset();
    // Both callbacks hold this number: once update 2 has begun, anything update 1 still reports is
    // dropped. They also hold `this`, so the step has to outlive them.
    const std::uint64_t update = ++updates_;
    const auto started = clock_.Now();
    installation_->Update(
        request,
        [this, update, started, progress = std::move(progress)](UpdateProgress now) {
            if (update == updates_) {
                progress(now, std::chrono::duration<double>(clock_.Now() - started).count());
            }
        },
        [this, update, done = std::move(done)](UpdateOutcome outcome) {
            if (update == updates_) {
                done(std::move(outcome));
            }
        });
}

}  // namespace corvane
