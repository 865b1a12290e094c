// SPDX-License-Identifier: MIT
// RegistrySerialPortList (Windows only): the port names Windows keeps as the values of
// HKEY_LOCAL_MACHINE\hardware\devicemap\serialcomm, in the registry's enumeration order.
#pragma once

#include "platform/SerialPortList.h"

class RegistrySerialPortList : public SerialPortList
{
public:
    explicit RegistrySerialPortList(QStringList configuredPaths);
    PortNames portNames() override;

private:
    QStringList m_configured;
};
