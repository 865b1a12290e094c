// SPDX-License-Identifier: MIT
// NetError: why a probe, a search or the local identity could not give its answer, as a
// value. text() is what the window shows and the command line prints.
#pragma once

#include <QString>

namespace net {

struct NetError
{
    enum class Kind {
        HostLookupFailed,   // the probed host is neither an address nor a name that resolves
        IcmpUnavailable,    // no ICMP socket or handle; detail says why and what to do
        Busy,               // a probe or a search was started while one was in progress
        BadLocalAddress,    // the local address text is not a dotted IPv4 address
        ForeignLocalAddress // the operator named an address that no interface of this PC holds
    };

    Kind kind = Kind::IcmpUnavailable;
    QString detail; // the host or address concerned, or the system's own words

    QString text() const;
};

} // namespace net
