// SPDX-License-Identifier: MIT
#include "net/SystemLocalIdentity.h"

#include "net/NetLog.h"

#include <QHostInfo>
#include <QNetworkInterface>

namespace net {

QString SystemLocalIdentity::hostName()
{
    return QHostInfo::localHostName();
}

// QHostInfo runs the lookup away from the caller and calls back later; `done` is moved into the
// callback, which therefore owns it, and `context` limits the callback to that object's lifetime.
void SystemLocalIdentity::lookupHost(const QString &name, QObject *context, LookupDone done)
{
    QHostInfo::lookupHost(name, context, [name, done = std::move(done)](const QHostInfo &info) {
        // A failed lookup is only logged, and `done` still runs with whatever addresses `info`
        // holds, so the caller always hears back once.
        if (info.error() != QHostInfo::NoError)
            qCDebug(lcNet) << "the PC's name" << name << "does not resolve:" << info.errorString();
        done(info.addresses());
    });
}

QList<InterfaceAddresses> SystemLocalIdentity::interfaces()
{
    QList<InterfaceAddresses> found;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    // Every interface gets an entry, including down and loopback ones; the caller filters by the
    // three flags.
    for (const QNetworkInterface &interface : all) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        InterfaceAddresses entry;
        entry.up = flags.testFlag(QNetworkInterface::IsUp);
        entry.running = flags.testFlag(QNetworkInterface::IsRunning);
        entry.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        // Takes every address the interface lists, of any protocol, in the system's order.
        for (const QNetworkAddressEntry &address : interface.addressEntries())
            entry.addresses.append(address.ip());
        found.append(entry);
    }
    return found;
}

std::unique_ptr<LocalIdentity> makeSystemLocalIdentity()
{
    return std::make_unique<SystemLocalIdentity>();
}

} // namespace net
