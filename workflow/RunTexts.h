// SPDX-License-Identifier: MIT
// The update run's own texts, kept together: operators and production scripts match on them, so
// each is spelt exactly once.
#pragma once

#include <QString>

namespace RunTexts {
inline QString openFirmwareFirst()
{
    return QStringLiteral("Please open firmware file first.");
}
inline QString firmwareMissing(const QString &path)
{
    return QStringLiteral("Firmware file: [") + path + QStringLiteral("] does not exist.");
}
inline QString searching()
{
    return QStringLiteral("Setting temporary IP for module, please wait ...");
}
inline QString searchFailedStatus()
{
    return QStringLiteral("TCP/IP module IP address can not be set.");
}
inline QString searchFailedMessage()
{
    return QStringLiteral("TCP/IP module IP address can not be set for updating firmware.");
}
inline QString idle()
{
    return QStringLiteral("-");
}
inline QString done()
{
    return QStringLiteral("Done");
}
inline QString updated()
{
    return QStringLiteral("TCP/IP Module Firmware Updated!");
}
inline QString moduleFailedStatus()
{
    return QStringLiteral("Update failed");
}
inline QString moduleFailed(const QString &address, const QString &reason)
{
    return QStringLiteral("TCP/IP module %1 was not updated: %2.").arg(address, reason);
}
inline QString noAddress()
{
    return QStringLiteral("0.0.0.0");
}
inline QString progress(int stage, int spinnerStep)
{
    static const char spinner[] = {'-', '\\', '|', '/'};
    return QStringLiteral("Updating [%1] ... ").arg(stage) + QLatin1Char(spinner[spinnerStep & 3]);
}
// Leads the bench check's failed findings below an error box's text.
inline QString benchAdvice()
{
    return QStringLiteral("What the bench check found:");
}
} // namespace RunTexts
