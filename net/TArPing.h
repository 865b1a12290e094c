// SPDX-License-Identifier: MIT
// TArPing: the host probe. Does `Host` answer ICMP echo? Up to three attempts of one request
// each, every attempt guarded by a watchdog; only a reply from exactly `Host` with exactly the
// data size sent counts. Ping() returns at once and calls back; the echo and the clock are seams.
#pragma once

#include "base/Clock.h"
#include "net/IcmpEcho.h"
#include "net/NetError.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace net {

struct ProbeTiming
{
    std::chrono::milliseconds watchdog{3500};
};

class TArPing : public QObject
{
    Q_OBJECT
public:
    // The values of State().
    static constexpr quint8 NoOutcome = 0;
    static constexpr quint8 DestinationUnreachable = 1;
    static constexpr quint8 HostInvalid = 2;
    static constexpr quint8 RequestTimedOut = 3;
    static constexpr quint8 ValidReply = 4;
    static constexpr int maxAttempts = 3;

    struct Outcome
    {
        bool answered = false;         // an accepted reply came in one of the attempts
        std::optional<NetError> error; // the echo failed; `answered` is then false
    };
    using Done = std::function<void(const Outcome &outcome)>;

    TArPing(std::unique_ptr<IcmpEcho> echo, Clock &clock, QObject *parent = nullptr);
    ~TArPing() override;

    void setTiming(const ProbeTiming &timing) { m_timing = timing; }
    const ProbeTiming &timing() const { return m_timing; }

    QString Host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    // The outcome of the last probe; kept until the next Ping() sets it to 0.
    quint8 State() const { return m_state; }

    // Probes Host; `done` runs once, from the event loop, never inside this call. Not
    // re-entrant: while one probe runs, another Ping() gets a Busy error.
    void Ping(Done done);

    bool busy() const { return bool(m_done); }
    bool watchdogEnabled() const { return m_watchdogEnabled; }
    IcmpEcho &echo() { return *m_echo; }

signals:
    // "<Host> -> <text>", one per report, in the order they are made.
    void status(const QString &report);

private:
    void startAttempt();
    void endAttemptIfOver();
    void finish(const Outcome &outcome);
    void enableWatchdog();
    void disableWatchdog();
    void Report(const QString &text);

    void EchoHostUnreachable(const QString &host);
    void EchoInvalidHost();
    void EchoTimeOut();
    void EchoPing(const QString &host, int size, int timeMs);
    void EchoFinished();
    void EchoFailed(const NetError &error);
    void WatchdogTimer();

    std::unique_ptr<IcmpEcho> m_echo;
    Clock &m_clock;
    ProbeTiming m_timing;
    QString m_host = QStringLiteral("0.0.0.0");
    quint8 m_state = NoOutcome;
    bool m_watchdogEnabled = false;
    quint64 m_watchdogPeriod = 0; // tells a live expiry from that of a period already disabled
    bool m_attemptOpen = false;
    bool m_requestOut = false;
    int m_attempts = 0;
    Done m_done;
};

} // namespace net
