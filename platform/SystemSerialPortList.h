// SPDX-License-Identifier: MIT
// SystemSerialPortList: the device paths the operator configured (while they exist), then the
// serial ports Qt finds on this system. Asking Qt walks every tty device through udev, which
// costs tens of milliseconds, so the answer is kept until the set of tty devices backed by
// hardware changes; watching that set costs well under a millisecond.
#pragma once

#include "platform/SerialPortList.h"

#include <functional>

class SystemSerialPortList : public SerialPortList
{
public:
    using Lister = std::function<QStringList()>;

    // `ttyClassDir` and `askSystem` are the system's own unless a test hands in others.
    explicit SystemSerialPortList(QStringList configuredPaths, QString ttyClassDir = QStringLiteral("/sys/class/tty"),
                                  Lister askSystem = {});
    PortNames portNames() override;

private:
    QStringList hardwareTtys() const;

    QStringList m_configured;
    QString m_ttyClassDir;
    Lister m_askSystem;
    QStringList m_seenTtys;
    QStringList m_systemPorts;
    bool m_asked = false;
};
