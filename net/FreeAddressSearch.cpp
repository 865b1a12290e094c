// SPDX-License-Identifier: MIT
#include "net/FreeAddressSearch.h"

#include "net/Ipv4Text.h"
#include "net/NetTexts.h"
#include "net/TArPing.h"

#include <utility>

namespace net {

FreeAddressSearch::FreeAddressSearch(TArPing &probe, Clock &clock, QObject *parent)
    : QObject(parent), m_probe(probe), m_clock(clock)
{
}

QString FreeAddressSearch::networkPrefix(const QString &localAddress)
{
    return localAddress.left(localAddress.lastIndexOf(u'.'));
}

void FreeAddressSearch::FindFreeModuleAddress(const QString &localAddress, Done done)
{
    // An empty callback becomes a no-op, so every later path can call `done` without first
    // checking it.
    if (!done)
        done = [](const Result &) {};
    // Every early answer goes through the clock with zero delay, so `done` runs from the event
    // loop and never inside this call.
    const auto later = [this](Done call, Result result) {
        m_clock.callAfter(std::chrono::milliseconds(0), this,
                          [call = std::move(call), result = std::move(result)] { call(result); });
    };
    // An early rejection leaves `m_done` untouched, so the search already running carries on
    // undisturbed.
    if (busy()) {
        later(std::move(done),
              {false, NetTexts::noAddress(), NetError{NetError::Kind::Busy, QStringLiteral("A search")}});
        return;
    }
    if (localAddress == NetTexts::noAddress()) {
        later(std::move(done), {});
        return;
    }
    // Anything but the dotted form would make candidates that no reply can ever match, and each
    // of them would look free.
    if (!Ipv4Text::isCanonical(localAddress)) {
        later(std::move(done), {false, NetTexts::noAddress(), NetError{NetError::Kind::BadLocalAddress, localAddress}});
        return;
    }
    // Setting `m_done` here makes busy() true from now until finish().
    m_done = std::move(done);
    m_prefix = networkPrefix(localAddress);
    m_clock.callAfter(std::chrono::milliseconds(0), this, [this] { probeCandidate(firstCandidate); });
}

void FreeAddressSearch::probeCandidate(int n)
{
    // Skipped candidates get no probe: if `m_skip` holds for .2 and .3, the first probe goes to
    // .4.
    while (n <= lastCandidate && m_skip && m_skip(m_prefix + u'.' + QString::number(n)))
        ++n;
    // If every candidate was skipped or answered, the result is not found with no error.
    if (n > lastCandidate) {
        finish({});
        return;
    }
    m_probe.setHost(m_prefix + u'.' + QString::number(n));
    emit probing(m_probe.Host());
    m_probe.Ping([this, n](const TArPing::Outcome &outcome) {
        if (outcome.error)
            finish({false, NetTexts::noAddress(), outcome.error});
        else if (!outcome.answered)
            finish({true, m_probe.Host(), std::nullopt});
        else // the address is in use; the pending events get their turn before the next one
            m_clock.callAfter(std::chrono::milliseconds(0), this, [this, n] { probeCandidate(n + 1); });
    });
}

void FreeAddressSearch::finish(const Result &result)
{
    // `m_done` is cleared before the call, so busy() is already false inside `done` and it may
    // start a new search.
    const Done done = std::exchange(m_done, {});
    done(result);
}

} // namespace net
