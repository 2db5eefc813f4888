/*
 * Digests a package on a detached thread and reports back through the GUI call channel. The worker
 * never touches the PackageCheck itself: it holds shared copies of the mailbox, channel and
 * digest, and the posted calls look the object up on its own thread. Finish ends each check,
 * whether the thread or the fallback made the digest.
 */
#include "ui/shell/package_check.h"

#include <system_error>
#include <thread>

#include "core/platform/file_digest.h"

namespace corvane {
namespace {

// The digests are compared as text, so both must use the same letter case.
bool Matches(const FileDigest::Result& result, const FileChecksum& checksum) {
    return result.outcome == FileDigest::Outcome::Done && result.hex == checksum.hex;
}

// The percentage of `done` in `total`; an empty file is wholly read at once.
int Percent(std::uint64_t done, std::uint64_t total) {
    // Rounds down, so 100 appears only at the end: 999 of 1000 gives 99.
    return total == 0 ? 100 : static_cast<int>(done * 100 / total);
}

}  // namespace

PackageCheck::PackageCheck(std::shared_ptr<GuiCallChannel> calls, QObject* parent)
    : QObject(parent), calls_(std::move(calls)), mailbox_(Mailbox<PackageCheck>::For(this)) {}

// Closing the mailbox comes first, so calls already posted find no object; the cancel then lets
// the worker stop early. Its own reference keeps the digest alive until it does.
PackageCheck::~PackageCheck() {
    mailbox_->Close();
    if (digest_) {
        digest_->Cancel();
    }
}

void PackageCheck::Start(const Text& path, const FileChecksum& checksum, Progress progress,
                         Done done) {
    if (running_) {
        return;
    }
    running_ = true;
    progress_ = std::move(progress);
    done_ = std::move(done);
    auto digest = std::make_shared<FileDigest>(checksum.algorithm);
    digest_ = digest;
    try {
        std::thread([mailbox = mailbox_, calls = calls_, digest, path, checksum] {
            // No percentage equals -1, so the first report always goes out, even at 0.
            int shown = -1;
            const FileDigest::Result result =
                digest->Compute(path, [&](std::uint64_t read, std::uint64_t total) {
                    const int percent = Percent(read, total);
                    if (percent == shown) {
                        return;
                    }
                    shown = percent;
                    calls->Post([mailbox, percent] {
                        PackageCheck* check = mailbox->Get();
                        if (check && check->progress_) {
                            check->progress_(percent);
                        }
                    });
                });
            const bool matches = Matches(result, checksum);
            // Delivered after every progress report, and dropped if the check goes first.
            calls->Post([mailbox, matches] {
                if (PackageCheck* check = mailbox->Get()) {
                    check->Finish(matches);
                }
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the digest is the window's own work.
        Finish(Matches(digest->Compute(path), checksum));
    }
}

// The state is reset and the callback moved out before it is called, so `done` may start another
// check at once without its new callback being overwritten.
void PackageCheck::Finish(bool matches) {
    running_ = false;
    digest_.reset();
    Done done = std::move(done_);
    done_ = {};
    if (done) {
        done(matches);
    }
}

}  // namespace corvane
