/*
 * Lets a test run a DownloadJob without waiting, a network or a disk. The test sets the task state
 * the engine will report, starts the job through Rig and lets a span of time pass. The clock then
 * fires what is due, the job asks the engine and the resolver, and these queue their answers,
 * which Settle hands over until none are left or the engine is told to hold. FakeFiles is the
 * exception and answers inside the call. What the job did can be read from the logs, the lists and
 * the last view kept by the fakes.
 */
#pragma once

// The download job with fakes for everything around it (engine, resolver, files, extraction,
// window) and a clock that moves only when a test says: what the job tests drive.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/engine/engine_client.h"
#include "core/shell/download/download_job.h"
#include "core/text/encoding.h"

namespace corvane::jobtest {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Time moves only when the test says; the two timers and the delays fire in order of time.
class FakeClock : public JobClock {
  public:
    Clock::time_point Now() const override { return now_; }
    void After(Ms delay, std::function<void()> fire) override {
        // The running number keeps delays due at the same moment in the order they were asked for.
        delays_.push_back({now_ + delay, order_++, std::move(fire)});
    }
    // Setting a period also restarts the timer, so its first firing is one whole period from now.
    // A period of 0 stops it, since Running and RunNext both look for a period above zero.
    void SetPeriod(JobTimer timer, int periodMs) override {
        Timer& t = timers_[static_cast<int>(timer)];
        t.period = Ms(periodMs);
        t.due = now_ + t.period;
    }
    bool Running(JobTimer timer) const override {
        return timers_[static_cast<int>(timer)].period.count() > 0;
    }
    int Period(JobTimer timer) const {
        return static_cast<int>(timers_[static_cast<int>(timer)].period.count());
    }

    // The next thing due at or before `until`, run; false when none is.
    bool RunNext(Clock::time_point until, const std::function<void(JobTimer)>& fireTimer) {
        auto delay = std::min_element(delays_.begin(), delays_.end(), [](auto& a, auto& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        std::optional<Clock::time_point> due;
        if (delay != delays_.end()) {
            due = delay->due;
        }
        int timer = -1;
        for (int i = 0; i < 2; ++i) {
            // The strict comparison settles ties: a delay goes before a timer due at the same
            // moment, and the first timer before the second. The loser stays due and fires on the
            // next call.
            if (timers_[i].period.count() > 0 && (!due || timers_[i].due < *due)) {
                due = timers_[i].due;
                timer = i;
            }
        }
        if (!due || *due > until) {
            return false;
        }
        now_ = std::max(now_, *due);
        if (timer >= 0) {
            // The next due time is set before the handler runs, so a SetPeriod made by the handler
            // has the last word. It counts from the time that was due, which keeps a 1000 ms timer
            // on 1000, 2000, 3000.
            timers_[timer].due += timers_[timer].period;
            fireTimer(static_cast<JobTimer>(timer));
        } else {
            // The delay is moved out and erased before it runs, because its function may call
            // After, and the growing vector would invalidate the iterator.
            std::function<void()> fire = std::move(delay->fire);
            delays_.erase(delay);
            fire();
        }
        return true;
    }
    // Time never steps back: an earlier moment than the present one is ignored.
    void SetNow(Clock::time_point now) { now_ = std::max(now_, now); }

  private:
    struct Delay {
        Clock::time_point due;
        int order;
        std::function<void()> fire;
    };
    struct Timer {
        Ms period{0};
        Clock::time_point due{};
    };
    Clock::time_point now_{};
    int order_ = 0;
    std::vector<Delay> delays_;
    // Indexed by JobTimer, whose values therefore have to be 0 and 1.
    Timer timers_[2];
};

// An engine that answers after the event that asked, from the task state the test sets.
class FakeEngine : public JobEngine {
  public:
    void Add(const ResolvedLink& link, bool paused, std::function<void(Text)> done) override {
        log.push_back(std::string(paused ? "add paused " : "add ") + link.url);
        // The gid is settled when the job asks, g1 for the first task and g2 for the next, but
        // reaches the task state with the answer. A refused request gets an empty gid, uses up no
        // number and leaves the task's gid alone. The paused flag is only logged, so a test sets
        // the task's state itself.
        Text gid = refuse ? Text() : "g" + std::to_string(++added);
        Later([this, done, gid] {
            if (!gid.empty()) {
                task.gid = gid;
            }
            done(gid);
        });
    }
    void Query(const Text& gid, std::function<void(StatusSnapshot)> done) override {
        ++queries;
        Later([this, done, gid] {
            // The task is copied when the answer is delivered, not when the question is asked, so
            // a change made in between is seen. A lost engine gives a blank snapshot that carries
            // just the gid asked about.
            StatusSnapshot s = task;
            s.answered = answering;
            if (!answering) {
                s = StatusSnapshot{};
                s.gid = gid;
            }
            done(s);
        });
    }
    void Remove(const Text& gid, std::function<void(Text)> done) override {
        log.push_back("remove " + gid);
        Later([done, gid] { done(gid); });
    }
    void Pause(const Text& gid, bool resume, std::function<void(bool)> done) override {
        log.push_back((resume ? "resume " : "pause ") + gid);
        Later([this, done, resume] {
            // The state changes with the answer, so until Deliver runs the task still reports what
            // it was doing before the button was pressed.
            task.state = resume ? TaskState::Active : TaskState::Paused;
            done(true);
        });
    }
    bool ProcessRunning() const override { return running; }
    void Relaunch(std::function<void(bool)> done) override {
        log.push_back("relaunch");
        Later([this, done] {
            // A relaunch that works brings back both the process and its answers; with relaunches
            // set to false the engine stays lost.
            running = relaunches;
            answering = relaunches;
            done(relaunches);
        });
    }

    // The answers still out, delivered in the order asked; with `hold` they wait.
    void Deliver() {
        // Answers queued by an answer are delivered in the same call, and hold is looked at before
        // each one. Each is taken off the queue before it runs, because it may add to the queue.
        while (!hold && !pending.empty()) {
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }
    void Later(std::function<void()> answer) { pending.push_back(std::move(answer)); }

    StatusSnapshot task;
    std::vector<std::string> log;
    std::deque<std::function<void()>> pending;
    bool hold = false;
    bool refuse = false;
    bool answering = true;  // false: the engine is lost and answers nothing
    bool running = true;
    bool relaunches = true;
    int added = 0;
    int queries = 0;
};

// Share addresses resolve to themselves (with a fresh signature when `signing`), but for the
// broken ones, which resolve to nothing; with `failAfter` set, every resolution after that many
// brings nothing.
class FakeResolver : public JobResolver {
  public:
    void Resolve(const DownloadRequest& request,
                 std::function<void(DownloadResolution)> done) override {
        asked.push_back(request.remote.shareAddress);
        DownloadResolution result;
        // The present request is already in the list, so with failAfter at 2 the third one is the
        // first to bring nothing. With 0 all of them fail, and -1 switches the limit off.
        const bool spent = failAfter >= 0 && static_cast<int>(asked.size()) > failAfter;
        if (!request.remote.shareAddress.starts_with("broken") && !spent) {
            ResolvedLink link;
            link.url = request.remote.shareAddress;
            if (signing) {
                link.url += "?sign=SECRET" + std::to_string(asked.size());
            }
            result.link = link;
        }
        // This hold is read when the job asks, unlike the engine's, which is read on delivery.
        // Held answers go to a list that Deliver and Settle leave alone, so the test has to call
        // them itself.
        if (hold) {
            held.push_back([done, result] { done(result); });
        } else {
            pending.push_back([done, result] { done(result); });
        }
    }
    void Deliver() {
        while (!pending.empty()) {
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }
    std::vector<Text> asked;
    std::deque<std::function<void()>> pending;
    std::vector<std::function<void()>> held;  // answers that come only when the test says
    bool hold = false;
    bool signing = false;
    int failAfter = -1;
};

// Stands in for three interfaces at once, with the files on disk reduced to a set of paths.
class FakeFiles : public PackageFiles, public ControlFiles, public PackageDigest {
  public:
    std::int64_t FreeSpaceMiB(const Text&) override { return freeMiB; }
    void SaveDownloadDirectory(const Text& directory) override { saved = directory; }
    bool Exists(const Text& path) override { return present.count(path) > 0; }
    void RemovePackage(const Text& package) override {
        log.push_back("remove package");
        // The attempt is logged either way. An undeletable package stays present together with its
        // control file, as if the removal had failed.
        if (!undeletable) {
            present.erase(package);
            present.erase(package + ".aria2");
        }
    }
    std::uint64_t PartialTotal(const Text&) override { return partialTotal; }
    // With lookUntilKept at 2, the first two calls give false and the third gives true.
    bool Remember(const Text&) override { return ++remembered > lookUntilKept; }
    bool Torn(const Text& package) override { return torn.count(package) > 0; }
    void Restore(const Text&) override { log.push_back("restore control file"); }
    void MarkIncomplete(const Text&) override {}
    void RemoveTorrentLeftovers(const Text&, const Text&, const Text&) override {}
    // Progress and result are both reported before this returns, so the job is called back in the
    // middle of its own call.
    void Check(const Text&, const FileChecksum&, std::function<void(int)> progress,
               std::function<void(bool)> done) override {
        log.push_back("check package");
        progress(100);
        done(matches);
    }

    std::int64_t freeMiB = 100000;
    std::set<Text> present;
    std::uint64_t partialTotal = 0;
    Text saved;
    std::vector<std::string> log;
    std::set<Text> torn;
    int remembered = 0;
    int lookUntilKept = 0;  // how many looks find no whole control file yet
    bool matches = true;
    bool undeletable = false;
};

class FakeExtraction : public JobExtraction {
  public:
    bool Start(const Text&, const Text&, std::uint64_t, const ResolvedLink&) override {
        log.push_back("start");
        started = true;
        return true;
    }
    bool Started() const override { return started; }
    void Advance(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& onDisk) override {
        // Keeps just the latest ranges and logs nothing, so the log shows starts, completions and
        // stops without the steps between them.
        advanced = onDisk;
    }
    void Complete() override { log.push_back("complete"); }
    void Stop() override {
        log.push_back("stop");
        started = false;
    }
    std::vector<std::string> log;
    bool started = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> advanced;
};

// Texts arrive in GBK and are kept in the lists as UTF-8, so tests can compare them with plain
// literals. The view is stored unconverted, and its texts need GbkToUtf8 before such a comparison.
class FakeHost : public JobHost {
  public:
    void Show(const JobView& shown) override {
        view = shown;
        statuses.push_back(GbkToUtf8(shown.status));
    }
    void ShowPage(JobPage page) override { pages.push_back(page); }
    void Install() override { ++installs; }
    void OfferInstall(const Text& message) override {
        ++downloaded;
        offers.push_back(GbkToUtf8(message));
    }
    void ShowFailure(const Text& detail, const Text& status) override {
        failures.push_back(GbkToUtf8(detail));
        failureStatuses.push_back(GbkToUtf8(status));
    }
    void OpenWebPage() override { ++webPages; }
    void SwitchingShown(const Text& status) override { switches.push_back(GbkToUtf8(status)); }

    JobView view;
    std::vector<std::string> statuses;
    std::vector<JobPage> pages;
    std::vector<std::string> failures;
    std::vector<std::string> failureStatuses;  // the status line each failure leaves
    std::vector<std::string> offers;
    std::vector<std::string> switches;
    int installs = 0;
    int downloaded = 0;
    int webPages = 0;
};

inline constexpr std::uint64_t kMiB = 1048576;

inline StatusSnapshot Downloading(std::uint64_t completed, std::uint64_t total,
                                  std::uint64_t speed) {
    // Written as a reply and read by SnapshotFromReply, so the snapshot is filled in by the same
    // parsing a real reply would go through. The sizes and the speed are put in as quoted strings,
    // not as JSON numbers.
    const std::string reply =
        R"({"id":1,"jsonrpc":"2.0","result":{"gid":"g1","status":"active","totalLength":")" +
        std::to_string(total) + R"(","completedLength":")" + std::to_string(completed) +
        R"(","downloadSpeed":")" + std::to_string(speed) + R"(","connections":"4"}})";
    return SnapshotFromReply(reply, reply, "g1", false);
}

inline StatusSnapshot Finished(std::uint64_t total) {
    StatusSnapshot s = Downloading(total, total, 0);
    // The reply says active, so the state is replaced after parsing; the same goes for the failed
    // tasks below.
    s.state = TaskState::Complete;
    return s;
}

// A task that fails before its first byte.
inline StatusSnapshot Failed(int code) {
    StatusSnapshot s = Downloading(0, 100 * kMiB, 0);
    s.state = TaskState::Error;
    s.errorCode = code;
    s.errorText = ErrorCodeText(code);
    return s;
}

// A task that had `completed` bytes when the engine gave up on it with `code` and `message`.
inline StatusSnapshot GaveUp(std::uint64_t completed, int code, const std::string& message) {
    StatusSnapshot s = Downloading(completed, 100 * kMiB, 0);
    s.state = TaskState::Error;
    s.errorCode = code;
    s.errorText = ErrorCodeText(code);
    s.errorMessage = message;
    // The HTTP status is drawn from the message, so a test passes a whole engine message such as
    // kExpired, which contains status=403, and not a bare code.
    s.httpStatus = HttpStatusOf(message);
    return s;
}

inline constexpr const char* kRefused = "Failed to establish connection, cause: Connection refused";
inline constexpr const char* kExpired = "The response status is not successful. status=403";

class FakeLog : public JobLog {
  public:
    void Note(const std::string& line) override { lines.push_back(line); }
    // The words have to stand within a single line; text spread over two notes is not found.
    bool Says(const std::string& words) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(words) != std::string::npos;
        });
    }
    std::vector<std::string> lines;
};

// A job with its fakes, and time and answers moved on at the test's word. Its user installs
// when ready, so a completed download (offered) is told apart from a package found complete
// (installed at once).
struct Rig {
    Rig() { job.Handle(InstallChoice{false}); }

    void Start(const Settings& settings, const RemoteConfig& remote) {
        // The request carries the addresses of settings and remote, so both must outlive their use
        // by the job. DownloadJobTest declares them ahead of its rig for that reason.
        job.Handle(
            StartPressed{{&settings, &remote, "package.7z", "DOC0123456789"}, "/dl/", "/games/"});
        Settle();
    }
    // The answers to what was asked, and theirs in turn.
    void Settle() {
        // The resolver goes first, so an Add prompted by a resolved link is answered in the same
        // round. The limit of 100 rounds ends the loop if each answer draws a new question.
        for (int round = 0; round < 100 && (!engine.pending.empty() || !resolver.pending.empty());
             ++round) {
            resolver.Deliver();
            engine.Deliver();
            // With hold set, the engine's queue would not empty, and further rounds would achieve
            // nothing there.
            if (engine.hold) {
                break;
            }
        }
    }
    // Lets `span` pass: every timer and delay due fires, each followed by the answers it drew.
    // `before` runs before each timer's firing (what the engine will say then).
    void Pass(Ms span, const std::function<void()>& before = {}) {
        // The end is fixed before anything fires. A 1000 ms timer just started fires twice in a
        // span of 2000 ms, since what is due exactly at the end still runs.
        const auto until = clock.Now() + span;
        for (int steps = 0; steps < 100000; ++steps) {
            const bool ran = clock.RunNext(until, [&](JobTimer timer) {
                if (before) {
                    before();
                }
                job.Handle(timer == JobTimer::Tick ? JobEvent(TickFired{})
                                                   : JobEvent(CheckFired{}));
            });
            if (!ran) {
                break;
            }
            Settle();
        }
        // Moves the clock to the end of the span even if nothing was due there, so that several
        // short spans add up to one long one.
        clock.SetNow(until);
    }

    FakeClock clock;
    FakeEngine engine;
    FakeResolver resolver;
    FakeFiles files;
    FakeExtraction extraction;
    FakeHost host;
    FakeLog log;
    JobTimings timings;
    // Declared last because it is built on references to the fakes above: they exist before it and
    // are destroyed after it. The one files object fills three of the ports.
    DownloadJob job{JobPorts{clock, engine, resolver, files, files, files, extraction, host, &log},
                    timings};
};

class DownloadJobTest : public testing::Test {
  protected:
    DownloadJobTest() {
        settings.resolveDeadlineSeconds = 60;
        remote.driveName = "直连"_gbk;
        // An address that does not start with broken, so the fake resolver hands it back as the
        // link.
        remote.shareAddress = "http://drive.test/package.7z";
    }

    void Start() { rig.Start(settings, remote); }
    void Settle() { rig.Settle(); }
    void Pass(Ms span) { rig.Pass(span); }
    std::string Status() const { return GbkToUtf8(host.view.status); }

    Settings settings;
    RemoteConfig remote;
    Rig rig;
    // Short names for the parts of the rig, declared after it because they refer to its members.
    FakeClock& clock = rig.clock;
    FakeEngine& engine = rig.engine;
    FakeResolver& resolver = rig.resolver;
    FakeFiles& files = rig.files;
    FakeExtraction& extraction = rig.extraction;
    FakeHost& host = rig.host;
    DownloadJob& job = rig.job;
};

}  // namespace corvane::jobtest
