// SPDX-License-Identifier: MIT
// The window's own texts, kept together: operators know them by heart, so each is spelt once.
#pragma once

#include "base/Version.h"

#include <QString>

namespace FormTexts {
inline QString caption()
{
    return QStringLiteral("TCP/IP module firmware update v") + modflash::version();
}
inline QString portOk()
{
    return QStringLiteral("OK");
}
inline QString portOpenError(const QString &port)
{
    return QStringLiteral("Open ") + port + QStringLiteral(" error");
}
inline QString firmwareFilter()
{
    return QStringLiteral("Webserver Module Firmware(*.bin);;All Files(*.*)");
}
inline QString idleStatus()
{
    return QStringLiteral("-");
}
} // namespace FormTexts
