// SPDX-License-Identifier: MIT
#include "base/ManualClock.h"

#include <algorithm>

Clock::Id ManualClock::callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback)
{
    const Id id = m_nextId++;
    // A negative delay is clamped to zero, so a call is never due before the current time.
    // hasContext records whether a context was given at all, because the QPointer alone cannot
    // tell a null context from one destroyed later.
    m_calls.emplace(id, Call{m_now + std::max(delay, std::chrono::milliseconds(0)), context != nullptr, context,
                             std::move(callback)});
    return id;
}

std::optional<std::chrono::milliseconds> ManualClock::remaining(Id id) const
{
    const auto found = m_calls.find(id);
    if (found == m_calls.end())
        return std::nullopt;
    return found->second.due - m_now;
}

void ManualClock::reschedule(Id id, std::chrono::milliseconds delay)
{
    if (auto found = m_calls.find(id); found != m_calls.end())
        found->second.due = m_now + std::max(delay, std::chrono::milliseconds(0));
}

std::optional<std::chrono::milliseconds> ManualClock::nextDue() const
{
    const auto earliest = std::min_element(m_calls.begin(), m_calls.end(), [](const auto &a, const auto &b) {
        return a.second.due < b.second.due || (a.second.due == b.second.due && a.first < b.first);
    });
    if (earliest == m_calls.end())
        return std::nullopt;
    return earliest->second.due;
}

bool ManualClock::runNext()
{
    const auto due = nextDue();
    if (!due)
        return false;
    // The first match in map order has the lowest id among equal due times, the same call nextDue
    // chose by its tie rule.
    const auto next = std::find_if(m_calls.begin(), m_calls.end(), [&](const auto &c) { return c.second.due == *due; });
    Call call = std::move(next->second);
    m_calls.erase(next);
    m_now = std::max(m_now, call.due);
    // A call whose context has been destroyed is dropped without running, but it still counts as
    // run, so runNext returns true.
    if (!call.hasContext || call.context)
        call.callback();
    return true;
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    const auto target = m_now + by;
    // nextDue is asked again on every pass, so calls made by a callback that fall within the
    // target also run here. For example, a ClockTimer with a 10 ms interval at time 0 and
    // advance(25) fires at 10 and 20, then the time ends at 25.
    while (const auto due = nextDue()) {
        if (*due > target)
            break;
        runNext();
    }
    m_now = target;
}
