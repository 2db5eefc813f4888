#pragma once

// A window timer as the windows use them: giving it a period starts it (or restarts it with
// the new period), a period of 0 stops it. Each tick runs the handler on the GUI thread.

#include <QObject>
#include <QTimer>
#include <functional>

namespace corvane {

class WindowTimer : public QObject {
    Q_OBJECT

  public:
    explicit WindowTimer(const QString& name, QObject* parent = nullptr);

    void SetPeriod(int milliseconds);
    int Period() const { return period_; }
    bool IsRunning() const { return timer_.isActive(); }
    // Milliseconds until the next tick; -1 while stopped. It grows again at each tick.
    int RemainingMs() const { return timer_.remainingTime(); }
    void SetHandler(std::function<void()> handler) { handler_ = std::move(handler); }

  private:
    QTimer timer_;
    int period_ = 0;
    std::function<void()> handler_;
};

}  // namespace corvane
