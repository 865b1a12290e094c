// SPDX-License-Identifier: MIT
// QtClock: the real clock, one precise single-shot QTimer per pending call.
#pragma once

#include "base/Clock.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>

class QTimer;

// The QObject base is the parent of every pending QTimer, so destroying the clock also destroys
// those timers.
class QtClock : public QObject, public Clock
{
    Q_OBJECT
public:
    explicit QtClock(QObject *parent = nullptr);

    std::chrono::milliseconds now() const override;
    Id callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) override;
    std::optional<std::chrono::milliseconds> remaining(Id id) const override;
    void reschedule(Id id, std::chrono::milliseconds delay) override;
    void cancel(Id id) override;

private:
    QElapsedTimer m_started;
    // QPointer makes an entry whose timer has already been deleted read as null rather than
    // dangle.
    QHash<Id, QPointer<QTimer>> m_pending;
    Id m_nextId = 1;
};
