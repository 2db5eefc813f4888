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

void GuiCallChannel::RunPending() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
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
    std::lock_guard lock(mutex_);
    closed_ = true;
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
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { channel_->RunPending(); });
}

GuiCalls::~GuiCalls() {
    channel_->Close();
}

}  // namespace corvane
