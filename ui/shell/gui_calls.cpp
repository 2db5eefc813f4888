/*
 * Carries work from worker threads to the GUI thread through two queues under one mutex, with an
 * eventfd as the wake-up. The socket notifier sees the descriptor become readable and drains the
 * queues, posted work first, then the calls whose workers are blocked. Closing drops the posted
 * work and releases the blocked workers.
 */
#include "ui/shell/gui_calls.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace corvane {

GuiCallChannel::GuiCallChannel() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

GuiCallChannel::~GuiCallChannel() {
    if (wake_ >= 0) {
        close(wake_);
    }
}

// The queue holds a pointer to a record on this stack, which stays valid because the function
// returns only once it is over. On the GUI thread it would wait for work that only that thread
// runs.
void GuiCallChannel::Call(const std::function<void()>& work) {
    Pending pending{&work};
    {
        std::lock_guard lock(mutex_);
        if (closed_ || wake_ < 0) {
            return;
        }
        pending_.push_back(&pending);
    }
    const std::uint64_t one = 1;
    // The counter only wakes the GUI thread; a full one has already woken it.
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    std::unique_lock lock(mutex_);
    over_.wait(lock, [&pending] { return pending.over; });
}

void GuiCallChannel::Post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || wake_ < 0) {
            return;
        }
        posted_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void GuiCallChannel::RunPending() {
    std::uint64_t count = 0;
    // Reading resets the counter, so one wake may stand for many entries. It comes before the
    // draining, so that work queued later raises a fresh wake.
    [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty() || closed_) {
                break;
            }
            next = std::move(posted_.front());
            posted_.pop_front();
        }
        // Runs without the lock, so the work may itself post or close the channel.
        next();
    }
    for (;;) {
        Pending* next = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty() || closed_) {
                return;
            }
            next = pending_.front();
            pending_.pop_front();
        }
        (*next->work)();
        std::lock_guard lock(mutex_);
        // The worker's record lives on its stack: not touched once it may go.
        next->over = true;
        over_.notify_all();
    }
}

void GuiCallChannel::Close() {
    // Declared before the lock and so destroyed after it is released: destructors of dropped work
    // may use the channel without deadlock.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(posted_);
    for (Pending* pending : pending_) {
        pending->over = true;
    }
    pending_.clear();
    over_.notify_all();
}

GuiCalls::GuiCalls(QObject* parent)
    : QObject(parent),
      channel_(std::make_shared<GuiCallChannel>()),
      notifier_(channel_->wake_, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] {
        // A call may end the window and this object with it; the channel stays until the end.
        const std::shared_ptr<GuiCallChannel> channel = channel_;
        channel->RunPending();
    });
}

GuiCalls::~GuiCalls() {
    channel_->Close();
}

}  // namespace corvane
