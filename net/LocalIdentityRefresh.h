// SPDX-License-Identifier: MIT
// LocalIdentityRefresh: RefreshLocalIdentity, the PC's name and the local address that the
// module fetches its firmware from (lblName and lblIP in the window). The operator may name
// the address instead, for a PC with several network cards. The lookups are a seam.
#pragma once

#include "base/Clock.h"
#include "net/LocalIdentity.h"
#include "net/NetError.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace net {

struct LocalIdentityResult
{
    QString hostName;
    QString address;               // dotted IPv4, or "0.0.0.0" for none; empty after an error
    std::optional<NetError> error; // the operator's address is unusable; keep what is shown
};

class LocalIdentityRefresh : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const LocalIdentityResult &result)>;

    LocalIdentityRefresh(std::unique_ptr<LocalIdentity> lookups, Clock &clock, QObject *parent = nullptr);
    ~LocalIdentityRefresh() override;

    // The address the operator named; empty to let the rule below choose.
    void setOverride(const QString &address) { m_override = address.trimmed(); }
    QString override() const { return m_override; }

    // Looks both up anew, nothing cached; `done` runs once, from the event loop.
    void RefreshLocalIdentity(Done done);

    // The rule: the first IPv4 address of the PC's name that is neither loopback nor
    // link-local; else the first such address of an interface that is up, running and not
    // loopback; else "0.0.0.0".
    static QString chooseAddress(const QList<QHostAddress> &ofHostName, const QList<InterfaceAddresses> &interfaces);

    // The operator's address: `commandLine` when given, else the setting "localAddress".
    static QString configuredOverride(const QString &commandLine = {});

    // Why `address` cannot be the operator's choice: not a dotted IPv4 address, or held by no
    // interface that is up; std::nullopt when it can.
    static std::optional<NetError> checkAddress(const QString &address, const QList<InterfaceAddresses> &interfaces);

    // The addresses the rule may choose from the interfaces: IPv4, neither loopback nor
    // link-local, on interfaces that are up, running and not loopback.
    static QList<QHostAddress> candidates(const QList<InterfaceAddresses> &interfaces);

    LocalIdentity &lookups() { return *m_lookups; }

private:
    std::unique_ptr<LocalIdentity> m_lookups;
    Clock &m_clock;
    QString m_override;
};

} // namespace net
