// SPDX-License-Identifier: MIT
#include "platform/SerialPortList.h"

#ifdef Q_OS_WIN
#include "platform/RegistrySerialPortList.h"
#else
#include "platform/SystemSerialPortList.h"
#endif

// Defined out of line here, so the abstract base has one definition of its virtual destructor for
// every platform's list.
SerialPortList::~SerialPortList() = default;

// The platform is chosen at compile time.
std::unique_ptr<SerialPortList> makeSystemSerialPortList(const QStringList &configuredPaths)
{
#ifdef Q_OS_WIN
    return std::make_unique<RegistrySerialPortList>(configuredPaths);
#else
    return std::make_unique<SystemSerialPortList>(configuredPaths);
#endif
}
