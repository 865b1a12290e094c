// SPDX-License-Identifier: MIT
// LocalIdentity: the seam to the platform's lookups of the PC's own name and addresses. The
// system's resolver and interface list behind it in the program (SystemLocalIdentity), fixed
// answers in tests. What the tool makes of the answers is LocalIdentityRefresh's.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace net {

struct InterfaceAddresses
{
    bool up = false;
    bool running = false;
    bool loopback = false;
    QList<QHostAddress> addresses;
};

class LocalIdentity
{
public:
    using LookupDone = std::function<void(const QList<QHostAddress> &addresses)>;

    virtual ~LocalIdentity();

    virtual QString hostName() = 0;
    // The addresses `name` resolves to, in the resolver's order; none when it does not resolve.
    // `done` runs from the event loop, unless `context` is gone by then.
    virtual void lookupHost(const QString &name, QObject *context, LookupDone done) = 0;
    virtual QList<InterfaceAddresses> interfaces() = 0;
};

std::unique_ptr<LocalIdentity> makeSystemLocalIdentity();

} // namespace net
