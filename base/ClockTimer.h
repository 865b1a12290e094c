// SPDX-License-Identifier: MIT
// ClockTimer: a repeating timer on a Clock, for the periodic work of the core (the progress
// spinner, the TFTP tick). Each period is counted from the due time of the last, so a late
// callback does not push every later one back.
#pragma once

#include "base/Clock.h"

#include <chrono>
#include <functional>

class ClockTimer
{
public:
    // `context` (may be null) bounds the callbacks' lifetime, as for Clock::callAfter.
    ClockTimer(Clock &clock, std::chrono::milliseconds interval, QObject *context, std::function<void()> timeout);
    ~ClockTimer();
    ClockTimer(const ClockTimer &) = delete;
    ClockTimer &operator=(const ClockTimer &) = delete;

    // (Re)starts the timer: the first timeout comes one interval from now.
    void start();
    void stop();
    bool isActive() const { return m_active; }
    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    std::chrono::milliseconds interval() const { return m_interval; }

private:
    void arm(std::chrono::milliseconds due);

    Clock &m_clock;
    std::chrono::milliseconds m_interval;
    QObject *m_context;
    std::function<void()> m_timeout;
    Clock::Id m_pending = 0;
    bool m_active = false;
};
