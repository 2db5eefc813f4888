#pragma once

// A worker thread's way back to an object that lives on the GUI thread: what the worker posts
// there finds the object as long as it exists, and nobody once it is gone. The object closes
// its mailbox when it goes; the workers hold the mailbox, never the object.

#include <memory>
#include <mutex>

namespace corvane {

template <typename Owner>
class Mailbox {
  public:
    explicit Mailbox(Owner* owner) : owner_(owner) {}

    static std::shared_ptr<Mailbox> For(Owner* owner) { return std::make_shared<Mailbox>(owner); }

    // The owner; null once it has gone.
    Owner* Get() {
        std::lock_guard lock(mutex_);
        return owner_;
    }
    void Close() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

  private:
    std::mutex mutex_;
    Owner* owner_;
};

}  // namespace corvane
