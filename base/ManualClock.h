// SPDX-License-Identifier: MIT
// ManualClock: virtual time for tests and simulations. Nothing happens until the owner advances
// the clock; then every call that falls due runs in order of its due time, each at its own moment.
#pragma once

#include "base/Clock.h"

#include <QPointer>

#include <map>

class ManualClock : public Clock
{
public:
    std::chrono::milliseconds now() const override { return m_now; }
    Id callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) override;
    std::optional<std::chrono::milliseconds> remaining(Id id) const override;
    void reschedule(Id id, std::chrono::milliseconds delay) override;
    void cancel(Id id) override { m_calls.erase(id); }

    // Runs everything due up to now + by, including calls made on the way.
    void advance(std::chrono::milliseconds by);
    // Runs the next pending call, moving the time to it; false when nothing is pending.
    bool runNext();
    std::optional<std::chrono::milliseconds> nextDue() const;
    int pendingCount() const { return int(m_calls.size()); }

private:
    struct Call
    {
        std::chrono::milliseconds due;
        bool hasContext = false;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    std::map<Id, Call> m_calls; // ids grow, so equal due times run in the order they were made
    std::chrono::milliseconds m_now{0};
    Id m_nextId = 1;
};
