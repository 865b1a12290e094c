// SPDX-License-Identifier: MIT
#include "platform/RegistrySerialPortList.h"

#include <QCoreApplication>

#include <windows.h>

// The configured paths are added after the registry's names on every listing.
RegistrySerialPortList::RegistrySerialPortList(QStringList configuredPaths) : m_configured(std::move(configuredPaths))
{
}

PortNames RegistrySerialPortList::portNames()
{
    PortNames result;
    HKEY key = nullptr;
    // A missing key means no serial port at all, which is not an error.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            // Large enough for the longest value name the registry allows, plus its terminating
            // null.
            wchar_t valueName[16384];
            DWORD nameLength = sizeof valueName / sizeof valueName[0];
            DWORD type = 0;
            DWORD dataBytes = 0;
            // The first call passes no data buffer, so it reports only the value's type and its
            // data size in bytes.
            LONG status = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type, nullptr, &dataBytes);
            if (status == ERROR_NO_MORE_ITEMS)
                break;
            // Any enumeration failure or non-string value ends the listing with an error; the
            // names read up to that point stay in `result.names`.
            if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
                result.error = QCoreApplication::translate(
                                   "RegistrySerialPortList",
                                   "Invalid data type for '%1' in the serial port list of the registry.")
                                   .arg(QString::fromWCharArray(valueName, int(nameLength)));
                break;
            }
            // One spare, zero-filled character guarantees a terminating null even when the stored
            // string has none.
            std::wstring data(dataBytes / sizeof(wchar_t) + 1, L'\0');
            // Reset because the first call overwrote it with the name's length.
            nameLength = sizeof valueName / sizeof valueName[0];
            DWORD size = DWORD(data.size() * sizeof(wchar_t));
            status = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                   reinterpret_cast<BYTE *>(data.data()), &size);
            // If the second read fails, for instance because the value changed between the calls,
            // that value is skipped without an error.
            if (status == ERROR_SUCCESS)
                result.names.append(QString::fromWCharArray(data.c_str()));
        }
        RegCloseKey(key);
    }
    // The configured paths are added only to a listing that completed without an error.
    if (result.error.isEmpty())
        result.names.append(m_configured);
    return result;
}
