// SPDX-License-Identifier: MIT
// FreeAddressSearch: FindFreeModuleAddress, the search for a temporary module address on the
// PC's /24. Candidates .2 to .254 go to the host probe one after the other, and the first one
// that gives no accepted reply is chosen. The window and the command line share it.
#pragma once

#include "base/Clock.h"
#include "net/NetError.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace net {

class TArPing;

class FreeAddressSearch : public QObject
{
    Q_OBJECT
public:
    static constexpr int firstCandidate = 2;
    static constexpr int lastCandidate = 254;

    struct Result
    {
        bool found = false;
        QString address = QStringLiteral("0.0.0.0"); // the chosen address, or "0.0.0.0"
        std::optional<NetError> error;               // a probe or the local address failed
    };
    using Done = std::function<void(const Result &result)>;

    FreeAddressSearch(TArPing &probe, Clock &clock, QObject *parent = nullptr);

    // Searches the /24 of `localAddress` (the text of lblIP); `done` runs once, from the event
    // loop. "0.0.0.0" gives not found at once, without a probe. While a search runs, another
    // gets a Busy error.
    void FindFreeModuleAddress(const QString &localAddress, Done done);
    bool busy() const { return bool(m_done); }

    // Candidates for which `skip` holds are passed over without a probe (addresses already given
    // to another module of the run, which may not answer ping yet). Unset: none is.
    using Skip = std::function<bool(const QString &candidate)>;
    void setSkip(Skip skip) { m_skip = std::move(skip); }

    // The local address text up to, not including, its last '.'.
    static QString networkPrefix(const QString &localAddress);

signals:
    // Each candidate as it goes to the probe.
    void probing(const QString &candidate);

private:
    void probeCandidate(int n);
    void finish(const Result &result);

    TArPing &m_probe;
    Clock &m_clock;
    QString m_prefix;
    Done m_done;
    Skip m_skip;
};

} // namespace net
