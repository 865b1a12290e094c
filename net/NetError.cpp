// SPDX-License-Identifier: MIT
#include "net/NetError.h"

#include "net/NetTexts.h"

namespace net {

QString NetError::text() const
{
    switch (kind) {
    case Kind::HostLookupFailed:
        return NetTexts::hostLookupFailed();
    case Kind::IcmpUnavailable:
        // When detail is given, the system's words follow the fixed text after ": ".
        return detail.isEmpty() ? NetTexts::icmpHandleError()
                                : NetTexts::icmpHandleError() + QStringLiteral(": ") + detail;
    case Kind::Busy:
        // detail names the activity that is already running.
        return QStringLiteral("%1 is already in progress.").arg(detail);
    case Kind::BadLocalAddress:
        return QStringLiteral("The local address \"%1\" is not a dotted IPv4 address such as 192.168.1.20.")
            .arg(detail);
    case Kind::ForeignLocalAddress:
        return QStringLiteral("The local address %1 is not an address of this PC's network interfaces that are up. "
                              "Name one of them with --local-address or the localAddress setting, or remove "
                              "that setting.")
            .arg(detail);
    }
    // Only a kind value outside the enumerators reaches this line, since every case returns.
    return NetTexts::icmpHandleError();
}

} // namespace net
