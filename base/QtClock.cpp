// SPDX-License-Identifier: MIT
#include "base/QtClock.h"

#include <QTimer>

QtClock::QtClock(QObject *parent) : QObject(parent)
{
    // now() counts milliseconds from the clock's construction, not from any fixed epoch.
    m_started.start();
}

std::chrono::milliseconds QtClock::now() const
{
    return std::chrono::milliseconds(m_started.elapsed());
}

Clock::Id QtClock::callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback)
{
    const Id id = m_nextId++;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // The receiver is the context, or the clock itself when there is none, so Qt drops this
    // connection when the context dies and the callback then never runs. The id is removed before
    // the callback, so the callback can schedule or query without seeing its own call.
    connect(timer, &QTimer::timeout, context ? context : this, [this, id, timer, callback = std::move(callback)] {
        m_pending.remove(id);
        timer->deleteLater();
        callback();
    });
    if (context) {
        // Once the context is gone, the call is forgotten and its timer deleted, so remaining()
        // and cancel() treat the id as unknown.
        connect(context, &QObject::destroyed, timer, [this, id, timer] {
            m_pending.remove(id);
            timer->deleteLater();
        });
    }
    m_pending.insert(id, timer);
    timer->start(std::max(delay, std::chrono::milliseconds(0)));
    return id;
}

std::optional<std::chrono::milliseconds> QtClock::remaining(Id id) const
{
    const QTimer *timer = m_pending.value(id);
    if (!timer || !timer->isActive())
        return std::nullopt;
    return std::chrono::milliseconds(timer->remainingTime());
}

void QtClock::cancel(Id id)
{
    if (QTimer *timer = m_pending.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

void QtClock::reschedule(Id id, std::chrono::milliseconds delay)
{
    // Only a call still waiting is restarted; ids that have fired, were cancelled or lost their
    // context are ignored.
    if (QTimer *timer = m_pending.value(id); timer && timer->isActive())
        timer->start(std::max(delay, std::chrono::milliseconds(0)));
}
