// SPDX-License-Identifier: MIT
#include "net/IcmpEcho.h"

#include "net/Ipv4Text.h"
#include "net/NetLog.h"

#include <QHostAddress>
#include <QHostInfo>

namespace net {

IcmpEcho::IcmpEcho(QObject *parent) : QObject(parent) {}

IcmpEcho::~IcmpEcho() = default;

void IcmpEcho::resolve(const QString &host, std::function<void(quint32 address)> go)
{
    // The counter goes up even for a dotted address, so a name lookup still pending from an
    // earlier send() is dropped.
    const quint64 lookup = ++m_lookup;
    if (const std::optional<quint32> address = Ipv4Text::parse(host)) {
        go(*address);
        return;
    }
    // A name: the resolver may take seconds, so its answer comes back through the event loop.
    QHostInfo::lookupHost(host, this, [this, lookup, host, go = std::move(go)](const QHostInfo &info) {
        // A newer resolve() has raised `m_lookup` since, so this answer is stale and is ignored.
        if (lookup != m_lookup)
            return;
        // The first IPv4 address in the resolver's order is used, and IPv6 ones are passed over.
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                go(address.toIPv4Address());
                return;
            }
        }
        // With no IPv4 address, whether the lookup failed or found only IPv6, `go` never runs.
        qCDebug(lcNet) << "no IPv4 address for" << host << info.errorString();
        emit invalidHost();
        emit failed(NetError{NetError::Kind::HostLookupFailed, host});
    });
}

} // namespace net
