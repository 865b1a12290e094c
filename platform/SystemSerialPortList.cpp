// SPDX-License-Identifier: MIT
#include "platform/SystemSerialPortList.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

QStringList qtSerialPorts()
{
    QStringList paths;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        paths.append(info.systemLocation());
    return paths;
}

} // namespace

SystemSerialPortList::SystemSerialPortList(QStringList configuredPaths, QString ttyClassDir, Lister askSystem)
    : m_configured(std::move(configuredPaths)), m_ttyClassDir(std::move(ttyClassDir)),
      m_askSystem(askSystem ? std::move(askSystem) : Lister(qtSerialPorts))
{
}

QStringList SystemSerialPortList::hardwareTtys() const
{
    // Virtual terminals and pseudo-terminals have no device behind them; serial ports do.
    QStringList ttys;
    const QDir dir(m_ttyClassDir);
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        if (QFileInfo::exists(dir.filePath(entry + QStringLiteral("/device"))))
            ttys.append(entry);
    }
    return ttys;
}

PortNames SystemSerialPortList::portNames()
{
    const QStringList ttys = hardwareTtys();
    if (!m_asked || ttys != m_seenTtys) {
        m_seenTtys = ttys;
        m_asked = true;
        m_systemPorts = m_askSystem();
    }
    PortNames result;
    // The operator named these for this bench, so they come first and the first one opens.
    for (const QString &path : m_configured) {
        // exists() follows links: a link left behind by a vanished pseudo-terminal is no port.
        if (QFileInfo::exists(path))
            result.names.append(path);
    }
    result.names += m_systemPorts;
    return result;
}
