// SPDX-License-Identifier: MIT
// The address discovery's own texts, kept together so a change of wording is made in one place:
// the probe's status reports and the errors of the echo.
#pragma once

#include <QString>

namespace net::NetTexts {

inline QString noAddress()
{
    return QStringLiteral("0.0.0.0");
}

// Status reports of the probe; each goes out as "<Host> -> <text>".
inline QString reportSeparator()
{
    return QStringLiteral(" -> ");
}
inline QString unreachable()
{
    return QStringLiteral("unreachable");
}
inline QString hostInvalid()
{
    return QStringLiteral("host invalid");
}
inline QString timeOut()
{
    return QStringLiteral("time out");
}
inline QString pingOk()
{
    return QStringLiteral("ping ok");
}
inline QString reply(const QString &host, int size, int timeMs)
{
    return QStringLiteral("Reply from %1: size=%2 time=%3ms").arg(host).arg(size).arg(timeMs);
}

// Errors that leave a probe or a search.
inline QString hostLookupFailed()
{
    return QStringLiteral("Host lookup failed");
}
inline QString icmpHandleError()
{
    return QStringLiteral("Error initializing ICMP Handle");
}

// The window's caller reports this when no address could be chosen.
inline QString addressNotSet()
{
    return QStringLiteral("TCP/IP module IP address can not be set.");
}

} // namespace net::NetTexts
