// SPDX-License-Identifier: MIT
#include "platform/SystemSerialPortList.h"

#include <QFileInfo>
#include <QSerialPortInfo>

SystemSerialPortList::SystemSerialPortList(QStringList configuredPaths)
    : m_configured(std::move(configuredPaths))
{
}

PortNames SystemSerialPortList::portNames()
{
    PortNames result;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        result.names.append(info.systemLocation());
    for (const QString &path : m_configured) {
        // exists() follows links: a link left behind by a vanished pseudo-terminal is no port.
        if (QFileInfo::exists(path))
            result.names.append(path);
    }
    return result;
}
