#pragma once

// Calls a worker thread hands to the GUI thread, which runs them in the order they came, while
// the worker waits or, when posted, while it goes on. Everything the two threads share is guarded
// by a mutex of ours and the GUI thread is woken through an event counter written and read by our
// own code, so every order between them is one the thread sanitizer sees; Qt's queued calls keep
// theirs inside Qt, which is built without it.

#include <QObject>
#include <QSocketNotifier>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

// The workers' side, which may outlive the GUI side: a call after that returns at once.
class GuiCallChannel {
  public:
    GuiCallChannel();
    ~GuiCallChannel();
    GuiCallChannel(const GuiCallChannel&) = delete;
    GuiCallChannel& operator=(const GuiCallChannel&) = delete;

    // From a worker: runs `work` on the GUI thread and returns once it has run, or once the
    // GUI side has gone without running it.
    void Call(const std::function<void()>& work);
    // From a worker: hands `work` to the GUI thread and returns at once. It runs there unless
    // the GUI side goes first, in which case it is dropped (destroyed on the GUI thread).
    void Post(std::function<void()> work);

  private:
    friend class GuiCalls;
    struct Pending {
        const std::function<void()>* work;
        bool over = false;
    };

    // On the GUI thread: runs the calls that came.
    void RunPending();
    // On the GUI thread: no call runs any more; the waiting ones return.
    void Close();

    int wake_;
    std::mutex mutex_;
    std::condition_variable over_;
    std::deque<Pending*> pending_;
    std::deque<std::function<void()>> posted_;
    bool closed_ = false;
};

// The GUI thread's side: made on the GUI thread, it runs the channel's calls there as long as
// it lives.
class GuiCalls : public QObject {
  public:
    explicit GuiCalls(QObject* parent = nullptr);
    ~GuiCalls() override;

    const std::shared_ptr<GuiCallChannel>& Channel() const { return channel_; }

  private:
    std::shared_ptr<GuiCallChannel> channel_;
    QSocketNotifier notifier_;
};

}  // namespace corvane
