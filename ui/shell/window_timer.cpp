/*
 * Wraps a QTimer so that one call sets the period and starts or stops the ticking.
 */
#include "ui/shell/window_timer.h"

namespace corvane {

WindowTimer::WindowTimer(const QString& name, QObject* parent) : QObject(parent) {
    setObjectName(name);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (handler_) {
            handler_();
        }
    });
}

void WindowTimer::SetPeriod(int milliseconds) {
    // A negative period counts as 0: -5 stops the timer and Period() returns 0.
    period_ = milliseconds > 0 ? milliseconds : 0;
    if (period_ == 0) {
        timer_.stop();
    } else {
        timer_.start(period_);
    }
}

}  // namespace corvane
