// SPDX-License-Identifier: MIT
// FakeIcmpEcho: an echo whose hosts behave as the test says, in virtual time. Each request's
// outcome falls due on the test's clock; every request is recorded by the host text it was for.
#pragma once

#include "base/Clock.h"
#include "net/IcmpEcho.h"

#include <QHash>
#include <QList>
#include <QStringList>

class FakeIcmpEcho : public net::IcmpEcho
{
public:
    enum class Answer {
        Reply,       // an echo reply, from `from` (default: the host asked) with `size` bytes
        Silent,      // nothing: the echo's own time-out
        Unreachable, // destination host unreachable
        NoEvent,     // a status that maps to no event (time exceeded, say)
        InvalidHost, // the name does not resolve
        Fail,        // no ICMP handle
    };
    struct Behaviour
    {
        Answer answer = Answer::Silent;
        std::chrono::milliseconds delay{1}; // until the outcome; Silent waits for the time-out
        QString from;
        int size = 32;
    };

    static Behaviour outcome(Answer answer, std::chrono::milliseconds delay = std::chrono::milliseconds(1))
    {
        return {answer, delay, QString(), 32};
    }
    static Behaviour reply(std::chrono::milliseconds delay = std::chrono::milliseconds(1), const QString &from = {},
                           int size = 32)
    {
        return {Answer::Reply, delay, from, size};
    }

    explicit FakeIcmpEcho(Clock &clock) : m_clock(clock) {}

    // The behaviours of `host`'s requests in turn; the last one repeats.
    void setBehaviour(const QString &host, QList<Behaviour> turns) { m_behaviours.insert(host, std::move(turns)); }
    void setDefault(Behaviour behaviour) { m_default = behaviour; }

    QStringList sent; // one host text per request, in order

    void send(const QString &host) override
    {
        sent.append(host);
        const quint64 request = ++m_request;
        const Behaviour behaviour = next(host);
        const auto delay = behaviour.answer == Answer::Silent ? settings().timeout : behaviour.delay;
        m_clock.callAfter(delay, this, [this, request, host, behaviour, delay] {
            if (request == m_request)
                deliver(host, behaviour, int(delay.count()));
        });
    }

private:
    Behaviour next(const QString &host)
    {
        const auto found = m_behaviours.find(host);
        if (found == m_behaviours.end() || found->isEmpty())
            return m_default;
        return found->size() > 1 ? found->takeFirst() : found->first();
    }

    void deliver(const QString &host, const Behaviour &behaviour, int timeMs)
    {
        switch (behaviour.answer) {
        case Answer::Reply:
            emit replied(behaviour.from.isEmpty() ? host : behaviour.from, behaviour.size, timeMs);
            break;
        case Answer::Silent:
            emit timedOut();
            break;
        case Answer::Unreachable:
            emit hostUnreachable(host);
            break;
        case Answer::NoEvent:
            break;
        case Answer::InvalidHost:
            emit invalidHost();
            emit failed({net::NetError::Kind::HostLookupFailed, host});
            return;
        case Answer::Fail:
            emit failed({net::NetError::Kind::IcmpUnavailable, QStringLiteral("no ICMP socket")});
            return;
        }
        emit requestFinished();
    }

    Clock &m_clock;
    QHash<QString, QList<Behaviour>> m_behaviours;
    Behaviour m_default;
    quint64 m_request = 0;
};
