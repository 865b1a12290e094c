// SPDX-License-Identifier: MIT
// SystemSerialPortList: serial ports as Qt finds them on this system (by their device paths),
// then the configured device paths that exist now.
#pragma once

#include "platform/SerialPortList.h"

class SystemSerialPortList : public SerialPortList
{
public:
    explicit SystemSerialPortList(QStringList configuredPaths);
    PortNames portNames() override;

private:
    QStringList m_configured;
};
