// SPDX-License-Identifier: MIT
// One probe is a chain of attempts. Invariants:
// - An attempt is open from the echo request's sending until both the request is over (an
//   outcome, a time-out or an unrecognised status) and the watchdog is disabled, by a handler
//   or by its own expiry. Only then does the attempt count.
// - Handlers set State first, then disable the watchdog where they do, then report.
// - State is set to 0 only when Ping() starts; attempts keep what earlier ones set, and only
//   ValidReply decides the answer and stops the attempts.
// - An echo error leaves the probe at once and leaves the watchdog as it is: a period still
//   running is counted by the next Ping(), whose enabling then changes nothing.
// - Everything after an echo signal goes on from the clock, so that the caller's callback never
//   runs inside the echo's own code.
#include "net/TArPing.h"

#include "net/NetTexts.h"

#include <utility>

namespace net {

TArPing::TArPing(std::unique_ptr<IcmpEcho> echo, Clock &clock, QObject *parent)
    : QObject(parent), m_echo(std::move(echo)), m_clock(clock)
{
    connect(m_echo.get(), &IcmpEcho::hostUnreachable, this, &TArPing::EchoHostUnreachable);
    connect(m_echo.get(), &IcmpEcho::invalidHost, this, &TArPing::EchoInvalidHost);
    connect(m_echo.get(), &IcmpEcho::timedOut, this, &TArPing::EchoTimeOut);
    connect(m_echo.get(), &IcmpEcho::replied, this, &TArPing::EchoPing);
    connect(m_echo.get(), &IcmpEcho::requestFinished, this, &TArPing::EchoFinished);
    connect(m_echo.get(), &IcmpEcho::failed, this, &TArPing::EchoFailed);
}

TArPing::~TArPing()
{
    m_echo.reset();
}

void TArPing::Ping(Done done)
{
    if (busy()) {
        if (done) {
            m_clock.callAfter(std::chrono::milliseconds(0), this, [done = std::move(done)] {
                done({false, NetError{NetError::Kind::Busy, QStringLiteral("A probe")}});
            });
        }
        return;
    }
    m_done = done ? std::move(done) : [](const Outcome &) {};
    m_state = NoOutcome;
    m_attempts = 0;
    m_clock.callAfter(std::chrono::milliseconds(0), this, [this] { startAttempt(); });
}

void TArPing::startAttempt()
{
    enableWatchdog();
    m_attemptOpen = true;
    m_requestOut = true;
    m_echo->send(m_host);
}

void TArPing::endAttemptIfOver()
{
    if (!m_attemptOpen || m_requestOut || m_watchdogEnabled)
        return;
    m_attemptOpen = false;
    ++m_attempts;
    m_clock.callAfter(std::chrono::milliseconds(0), this, [this] {
        if (m_attempts >= maxAttempts || m_state == ValidReply)
            finish({m_state == ValidReply, std::nullopt});
        else
            startAttempt();
    });
}

void TArPing::finish(const Outcome &outcome)
{
    // The callback may start the next probe, or delete this one.
    const Done done = std::exchange(m_done, {});
    if (done)
        done(outcome);
}

void TArPing::enableWatchdog()
{
    if (m_watchdogEnabled)
        return;
    m_watchdogEnabled = true;
    const quint64 period = ++m_watchdogPeriod;
    m_clock.callAfter(m_timing.watchdog, this, [this, period] {
        if (m_watchdogEnabled && period == m_watchdogPeriod)
            WatchdogTimer();
    });
}

void TArPing::disableWatchdog()
{
    m_watchdogEnabled = false;
}

void TArPing::Report(const QString &text)
{
    emit status(m_host + NetTexts::reportSeparator() + text);
}

void TArPing::EchoHostUnreachable(const QString &)
{
    if (!m_attemptOpen)
        return;
    m_state = DestinationUnreachable;
    disableWatchdog();
    Report(NetTexts::unreachable());
}

void TArPing::EchoInvalidHost()
{
    if (!m_attemptOpen)
        return;
    m_state = HostInvalid;
    disableWatchdog();
    Report(NetTexts::hostInvalid());
}

void TArPing::EchoTimeOut()
{
    if (!m_attemptOpen)
        return;
    m_state = RequestTimedOut;
    Report(NetTexts::timeOut());
}

void TArPing::EchoPing(const QString &host, int size, int timeMs)
{
    // The exact text: an address written another way (leading zeros, say) never matches.
    if (!m_attemptOpen || host != m_host || size != m_echo->settings().packetSize)
        return;
    m_state = ValidReply;
    disableWatchdog();
    Report(NetTexts::reply(host, size, timeMs));
    Report(NetTexts::pingOk());
}

void TArPing::EchoFinished()
{
    if (!m_attemptOpen)
        return;
    m_requestOut = false;
    endAttemptIfOver();
}

void TArPing::EchoFailed(const NetError &error)
{
    if (!m_attemptOpen)
        return;
    m_attemptOpen = false;
    m_requestOut = false;
    m_clock.callAfter(std::chrono::milliseconds(0), this, [this, error] { finish({false, error}); });
}

void TArPing::WatchdogTimer()
{
    disableWatchdog();
    endAttemptIfOver();
}

} // namespace net
