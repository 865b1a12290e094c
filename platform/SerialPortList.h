// SPDX-License-Identifier: MIT
// SerialPortList: the seam that names the PC's serial ports. One implementation per platform
// (the registry's device map on Windows, the system's serial devices elsewhere) and a fake in
// tests. What the window does with the names is decided by planPortListRefresh().
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

struct PortNames
{
    QStringList names; // in the order the system gives them; may hold duplicates
    QString error;     // non-empty when the names could not be read
};

class SerialPortList
{
public:
    virtual ~SerialPortList();
    virtual PortNames portNames() = 0;
};

// The system's list on this platform, plus device paths the operator configured (listed only
// while they exist, so a pseudo-terminal or a udev alias can be picked like any port).
std::unique_ptr<SerialPortList> makeSystemSerialPortList(const QStringList &configuredPaths);
