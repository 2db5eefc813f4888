#include "ui/shell/startup_runner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

#include "core/platform/desktop_launch.h"
#include "ui/shell/default_picture.h"
#include "ui/shell/gui_calls.h"
#include "ui/shell/qt_text.h"
#include "ui/shell/splash_window.h"

namespace corvane {
namespace {

// How long the GUI thread waits, after the splash has gone, for the worker to return: longer
// when the routine closed the splash itself (its last calls are served meanwhile), short when
// the program is ending anyway (the watchdog, the fatal exit), so that it ends soon after the
// message is closed.
constexpr int kWorkerEndLimitMs = 10000;
constexpr int kEndingWorkerLimitMs = 1000;

// Runs `work` on the GUI thread and returns once it has run (at once when already there). The
// calls go through a channel of ours, not Qt's queued calls, whose order between the threads
// the thread sanitizer cannot see (see gui_calls.h).
void RunOnGuiThread(GuiCallChannel& calls, const std::function<void()>& work) {
    if (QThread::currentThread() == qApp->thread()) {
        work();
        return;
    }
    calls.Call(work);
}

// The windows as the startup routine sees them. Every call reaches the widgets on the GUI
// thread; a window that is gone is left alone.
class GuiStartupWindow : public StartupWindow {
  public:
    GuiStartupWindow(MainWindow& window, SplashWindow& splash, const StartupOptions& options,
                     std::shared_ptr<GuiCallChannel> calls)
        : window_(&window),
          splash_(&splash),
          dialogs_(window.Dialogs()),
          options_(options),
          calls_(std::move(calls)) {}

    void SetTitle(const Text& title) override {
        OnWindow([title](MainWindow& window) { window.setWindowTitle(ToQt(title)); });
    }
    void UseDefaultPicture() override {
        OnWindow(
            [](MainWindow& window) { window.窗口EX1->SetPicture(DefaultBackgroundPicture()); });
    }
    void SetPicture(const Bytes& image) override {
        OnWindow([image](MainWindow& window) {
            // Bytes that are no picture leave the background empty.
            window.窗口EX1->SetPicture(QImage::fromData(
                reinterpret_cast<const uchar*>(image.data()), static_cast<int>(image.size())));
        });
    }
    void HideMusicCheckBox() override {
        OnWindow([](MainWindow& window) { window.选择框EX4->hide(); });
    }
    void SetNoticeText(const Text& text) override {
        OnWindow([text](MainWindow& window) { window.窗口EX2->信息框_内容->setText(ToQt(text)); });
    }
    void ShowNoticePanel() override {
        OnWindow([](MainWindow& window) { window.窗口EX2->show(); });
    }
    void CloseSplash() override {
        RunOnGuiThread(*calls_, [this] {
            if (splash_ && !ended_) {
                finished_ = true;
                splash_->accept();
            }
        });
    }
    void ShowFatalMessage(const Text& text, const Text& caption) override {
        RunOnGuiThread(*calls_, [this, text, caption] { dialogs_.Inform(text, caption); });
    }
    void OpenAddress(const Text& address) override {
        if (options_.openAddress) {
            options_.openAddress(address);
        } else {
            OpenWithDefaultHandler(address);
        }
    }
    void EndProcess() override {
        RunOnGuiThread(*calls_, [this] { End(); });
    }

    // The watchdog's end, on the GUI thread.
    void GiveUp() {
        if (finished_ || ended_) {
            return;
        }
        watchdogFired_ = true;
        dialogs_.Inform("获取云端数据失败，请尝试重新运行"_gbk, "提示"_gbk);
        End();
    }

    StartupOutcome Outcome() const {
        if (watchdogFired_) {
            return StartupOutcome::Watchdog;
        }
        return ended_ ? StartupOutcome::Ended : StartupOutcome::Finished;
    }

  private:
    void OnWindow(std::function<void(MainWindow&)> change) {
        RunOnGuiThread(*calls_, [this, change = std::move(change)] {
            if (window_) {
                change(*window_);
            }
        });
    }

    void End() {
        ended_ = true;
        if (options_.endProcess) {
            options_.endProcess();
        }
        if (splash_) {
            splash_->reject();
        }
    }

    QPointer<MainWindow> window_;
    QPointer<SplashWindow> splash_;
    UserDialogs& dialogs_;
    StartupOptions options_;
    std::shared_ptr<GuiCallChannel> calls_;
    // Read and written on the GUI thread only.
    bool finished_ = false;
    bool ended_ = false;
    bool watchdogFired_ = false;
};

}  // namespace

StartupOutcome RunStartupWithSplash(MainWindow& window, const StartupRoutine& routine,
                                    const StartupOptions& options) {
    SplashWindow splash(options.watchdogMs);
    auto calls = std::make_unique<GuiCalls>();
    auto bridge = std::make_shared<GuiStartupWindow>(window, splash, options, calls->Channel());
    splash.判断预加载窗口->SetHandler([&splash, bridge] {
        splash.判断预加载窗口->SetPeriod(0);
        bridge->GiveUp();
    });

    auto workerDone = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([routine, bridge, workerDone] {
        routine(*bridge);
        workerDone->store(true);
    });
    splash.exec();
    splash.判断预加载窗口->SetPeriod(0);

    // The worker's last act closed the splash; its calls still pending are served here.
    QElapsedTimer waited;
    waited.start();
    const int limitMs =
        bridge->Outcome() == StartupOutcome::Finished ? kWorkerEndLimitMs : kEndingWorkerLimitMs;
    while (!workerDone->load() && waited.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    if (workerDone->load()) {
        worker.join();
    } else {
        // A routine that outlives the splash keeps its bridge alive through its own copy, and
        // its calls reach the GUI thread for as long as the application runs.
        worker.detach();
        calls.release()->setParent(qApp);
    }
    return bridge->Outcome();
}

StartupOutcome OpenMainWindow(MainWindow& window, const StartupRoutine& routine,
                              const StartupOptions& options) {
    StartupOutcome outcome = RunStartupWithSplash(window, routine, options);
    if (outcome == StartupOutcome::Finished) {
        window.OnCreated();
    }
    return outcome;
}

}  // namespace corvane
