// SPDX-License-Identifier: MIT
#include "net/LocalIdentityRefresh.h"

#include "net/Ipv4Text.h"
#include "net/NetTexts.h"

#include <QSettings>

namespace net {
namespace {

// Accepts only IPv4 addresses that are not loopback, not link-local (169.254.x.x) and not 0.0.0.0.
bool usable(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && !address.isLinkLocal()
           && address != QHostAddress(QHostAddress::AnyIPv4);
}

} // namespace

LocalIdentityRefresh::LocalIdentityRefresh(std::unique_ptr<LocalIdentity> lookups, Clock &clock, QObject *parent)
    : QObject(parent), m_lookups(std::move(lookups)), m_clock(clock)
{
}

LocalIdentityRefresh::~LocalIdentityRefresh() = default;

QString LocalIdentityRefresh::chooseAddress(const QList<QHostAddress> &ofHostName,
                                            const QList<InterfaceAddresses> &interfaces)
{
    for (const QHostAddress &address : ofHostName) {
        if (usable(address))
            return address.toString();
    }
    for (const InterfaceAddresses &interface : interfaces) {
        if (!interface.up || !interface.running || interface.loopback)
            continue;
        for (const QHostAddress &address : interface.addresses) {
            if (usable(address))
                return address.toString();
        }
    }
    return NetTexts::noAddress();
}

QString LocalIdentityRefresh::configuredOverride(const QString &commandLine)
{
    if (!commandLine.isEmpty())
        return commandLine;
    // Without a command-line value, the stored setting applies. An absent setting reads as an
    // empty string, which means no override.
    return QSettings().value(QStringLiteral("localAddress")).toString();
}

std::optional<NetError> LocalIdentityRefresh::checkAddress(const QString &address,
                                                           const QList<InterfaceAddresses> &interfaces)
{
    // The module is told this address as its server's: it has to be one that the PC holds.
    if (!Ipv4Text::isCanonical(address) || address == NetTexts::noAddress())
        return NetError{NetError::Kind::BadLocalAddress, address};
    const QHostAddress wanted(address);
    for (const InterfaceAddresses &interface : interfaces) {
        // Unlike candidates(), the interface only has to be up here, not also running.
        if (interface.up && interface.addresses.contains(wanted))
            return std::nullopt;
    }
    return NetError{NetError::Kind::ForeignLocalAddress, address};
}

QList<QHostAddress> LocalIdentityRefresh::candidates(const QList<InterfaceAddresses> &interfaces)
{
    QList<QHostAddress> found;
    for (const InterfaceAddresses &interface : interfaces) {
        if (!interface.up || !interface.running || interface.loopback)
            continue;
        for (const QHostAddress &address : interface.addresses) {
            // An address held by several interfaces is listed once, in the order it was first met.
            if (usable(address) && !found.contains(address))
                found.append(address);
        }
    }
    return found;
}

void LocalIdentityRefresh::RefreshLocalIdentity(Done done)
{
    // A null callback becomes a no-op, so both paths below can call it without checking.
    if (!done)
        done = [](const LocalIdentityResult &) {};
    const QString hostName = m_lookups->hostName();
    if (!m_override.isEmpty()) {
        // The override needs no host lookup, but its check reads the interfaces now. After an
        // error the address is cleared, so the caller keeps what it already shows.
        LocalIdentityResult result{hostName, m_override, checkAddress(m_override, m_lookups->interfaces())};
        if (result.error)
            result.address.clear();
        // Delivery goes through the clock with no delay, so done never runs inside this call, as
        // on the lookup path.
        m_clock.callAfter(std::chrono::milliseconds(0), this, [done = std::move(done), result] { done(result); });
        return;
    }
    m_lookups->lookupHost(hostName, this, [this, hostName, done = std::move(done)](const QList<QHostAddress> &found) {
        done({hostName, chooseAddress(found, m_lookups->interfaces()), std::nullopt});
    });
}

} // namespace net
