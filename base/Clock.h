// SPDX-License-Identifier: MIT
// Clock: where the workflow's waits get their time. The program runs on QtClock (real timers);
// tests drive a manual clock, so a dialogue of minutes runs in milliseconds and every pause
// can be checked to the millisecond.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class Clock
{
public:
    using Id = quint64;

    virtual ~Clock();

    virtual std::chrono::milliseconds now() const = 0;
    // Calls `callback` once, `delay` from now, unless `context` (when given) is gone by then.
    virtual Id callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) = 0;
    // Time left until the call, or nothing once it has run or been dropped.
    virtual std::optional<std::chrono::milliseconds> remaining(Id id) const = 0;
    // Moves a pending call to `delay` from now.
    virtual void reschedule(Id id, std::chrono::milliseconds delay) = 0;
    // Drops a pending call; nothing happens for one that has run or been dropped.
    virtual void cancel(Id id) = 0;
};
