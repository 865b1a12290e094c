// SPDX-License-Identifier: MIT
// SystemLocalIdentity: the PC's name from the system, its addresses from the resolver (in a
// lookup thread, so the window never waits on it) and from the network interface list.
#pragma once

#include "net/LocalIdentity.h"

namespace net {

class SystemLocalIdentity : public LocalIdentity
{
public:
    QString hostName() override;
    void lookupHost(const QString &name, QObject *context, LookupDone done) override;
    QList<InterfaceAddresses> interfaces() override;
};

} // namespace net
