#include "archiver/block_extraction.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archiver/stream_child.h"

namespace corvane::archiver {

namespace {

// How often the coordinator looks for a stop asked of the whole extraction.
constexpr auto kStopSlice = std::chrono::milliseconds(50);

// What the workers share: the next task, the first failure, and the progress of all of them
// as the one extraction the waiting command shows.
class BlockHub {
  public:
    BlockHub(StreamSession& session, const BlockPlan& plan, std::uint64_t packageSize,
             unsigned workers)
        : session_(session),
          plan_(plan),
          packageSize_(packageSize),
          workers_(workers),
          sessions_(workers) {
        for (unsigned w = 0; w < workers; ++w) {
            sessions_[w] = std::make_unique<StreamSession>(session.stagingDir());
            sessions_[w]->MirrorProgressTo([this, w](const StreamProgress& p) { Report(w, p); });
        }
    }

    StreamSession& SessionOf(unsigned worker) { return *sessions_[worker]; }

    // The next block to decode, or -1 when none is left or the extraction is failing.
    int Take() {
        std::lock_guard lock(lock_);
        return failed_ || next_ >= plan_.blocks ? -1 : next_++;
    }

    // A task's outcome; a failure stops every other child at its next read.
    void Done(unsigned worker, const ExtractionOutcome& result) {
        std::lock_guard lock(lock_);
        Worker& w = workers_[worker];
        w.doneFiles += result.files;
        w.doneBytes += result.bytes;
        // The next task's child counts its files from the start again.
        w.files = w.bytes = 0;
        w.serial = 0;
        outcome_.files += result.files;
        outcome_.bytes += result.bytes;
        outcome_.cancelled = outcome_.cancelled || result.cancelled;
        if (!result.errors.empty() || result.cancelled) {
            // The first failure tells why; the others are the stop it caused.
            if (outcome_.errors.empty()) {
                outcome_.errors = result.errors;
            }
            StopAllLocked();
        }
    }

    void StopAll() {
        std::lock_guard lock(lock_);
        StopAllLocked();
    }

    void WorkerEnded() {
        std::lock_guard lock(lock_);
        ++ended_;
        changed_.notify_all();
    }

    // Waits for every worker, passing on a stop asked of the whole extraction.
    void WaitWorkers(unsigned started) {
        std::unique_lock lock(lock_);
        while (ended_ < started) {
            changed_.wait_for(lock, kStopSlice);
            if (session_.stopRequested()) {
                StopAllLocked();
            }
        }
    }

    ExtractionOutcome Outcome() {
        std::lock_guard lock(lock_);
        return outcome_;
    }

  private:
    struct Worker {
        std::uint64_t doneFiles = 0, doneBytes = 0;  // of the tasks it finished
        std::uint64_t files = 0, bytes = 0;          // of the task under way
        unsigned serial = 0;
    };

    void StopAllLocked() {
        failed_ = true;
        for (auto& s : sessions_) {
            s->RequestStop();
        }
    }

    // One child's progress, as the progress of them all: the file it began last, the files
    // and bytes of all, and the package read in proportion to what was written of it.
    void Report(unsigned worker, const StreamProgress& p) {
        std::lock_guard lock(lock_);
        Worker& w = workers_[worker];
        if (p.fileSerial != w.serial) {
            w.serial = p.fileSerial;
            ++shown_.fileSerial;
        }
        w.files = p.files;
        w.bytes = p.bytes;
        shown_.name = p.name;
        shown_.written = p.written;
        shown_.fileSize = p.fileSize;
        shown_.fileWritten = p.fileWritten;
        shown_.files = shown_.bytes = 0;
        for (const Worker& each : workers_) {
            shown_.files += each.doneFiles + each.files;
            shown_.bytes += each.doneBytes + each.bytes;
        }
        shown_.total = packageSize_;
        shown_.done = plan_.unpackedBytes == 0
                          ? 0
                          : static_cast<std::uint64_t>(static_cast<long double>(packageSize_) *
                                                       std::min(shown_.bytes, plan_.unpackedBytes) /
                                                       plan_.unpackedBytes);
        session_.SetProgress(shown_);
    }

    StreamSession& session_;
    const BlockPlan& plan_;
    const std::uint64_t packageSize_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Worker> workers_;
    std::vector<std::unique_ptr<StreamSession>> sessions_;
    int next_ = 0;
    bool failed_ = false;
    unsigned ended_ = 0;
    StreamProgress shown_;
    ExtractionOutcome outcome_;
};

// Runs one task in a child; false when no child could be made.
bool RunTask(const StreamPackage& package, BlockHub& hub, unsigned worker, const BlockPlan& plan,
             int task) {
    ExtractionOutcome result;
    StreamSession& session = hub.SessionOf(worker);
    const bool made =
        ExtractInChild(package, session, result, {session.stagingDir(), package.size, task, &plan});
    if (!made) {
        return false;
    }
    hub.Done(worker, result);
    return true;
}

}  // namespace

bool ExtractBlocks(const StreamPackage& package, StreamSession& session, const BlockPlan& plan,
                   unsigned children, ExtractionOutcome& outcome) {
    const unsigned workers = std::max(1u, std::min(children, static_cast<unsigned>(plan.blocks)));
    BlockHub hub(session, plan, package.size, workers);
    // The entries without data first, on this thread: the directories are there before any
    // file, and a child that cannot be made leaves nothing done.
    if (!RunTask(package, hub, 0, plan, -1)) {
        return false;
    }
    auto work = [&](unsigned worker) {
        for (int block = hub.Take(); block >= 0; block = hub.Take()) {
            if (!RunTask(package, hub, worker, plan, block)) {
                ExtractionOutcome none;
                none.errors.push_back("no decoder child could be made");
                hub.Done(worker, none);
            }
        }
        hub.WorkerEnded();
    };
    std::vector<std::thread> threads;
    unsigned started = 0;
    for (unsigned w = 0; w < workers; ++w) {
        try {
            threads.emplace_back(work, w);
            ++started;
        } catch (const std::system_error&) {
            // The threads there are share the blocks; with none, this one works.
            if (started == 0) {
                work(w);
                ++started;
            }
            break;
        }
    }
    hub.WaitWorkers(started);
    for (std::thread& t : threads) {
        t.join();
    }
    ExtractionOutcome result = hub.Outcome();
    if (result.errors.empty() && session.stopRequested()) {
        result.errors.push_back("the extraction was stopped");
    }
    outcome.cancelled = outcome.cancelled || result.cancelled;
    outcome.files += result.files;
    outcome.bytes += result.bytes;
    outcome.errors.insert(outcome.errors.end(), result.errors.begin(), result.errors.end());
    return true;
}

}  // namespace corvane::archiver
