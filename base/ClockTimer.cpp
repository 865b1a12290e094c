// SPDX-License-Identifier: MIT
#include "base/ClockTimer.h"

#include <algorithm>

ClockTimer::ClockTimer(Clock &clock, std::chrono::milliseconds interval, QObject *context,
                       std::function<void()> timeout)
    : m_clock(clock), m_interval(interval), m_context(context), m_timeout(std::move(timeout))
{
}

ClockTimer::~ClockTimer()
{
    stop();
}

void ClockTimer::start()
{
    stop();
    m_active = true;
    arm(m_clock.now() + m_interval);
}

void ClockTimer::stop()
{
    if (m_pending)
        m_clock.cancel(m_pending);
    m_pending = 0;
    m_active = false;
}

void ClockTimer::arm(std::chrono::milliseconds due)
{
    m_pending = m_clock.callAfter(due - m_clock.now(), m_context, [this, due] {
        m_pending = 0;
        // The next period is armed first, so a timeout that stops the timer stops it for good.
        arm(std::max(due + m_interval, m_clock.now()));
        m_timeout();
    });
}
