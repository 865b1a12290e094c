// SPDX-License-Identifier: MIT
#include "tftp/TftpPacket.h"

#include "tftp/TftpTexts.h"

#include <QSysInfo>

#include <cstring>

namespace tftp {

quint16 SwapWord(quint16 value)
{
    return quint16((value << 8) | (value >> 8));
}

quint16 BytesToWord(quint8 high, quint8 low)
{
    return quint16(high * 256 + low);
}

quint16 NextBlock(quint16 block)
{
    return block == 65535 ? 0 : quint16(block + 1);
}

void putWord(char *at, quint16 value)
{
    const quint16 wire = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? SwapWord(value) : value;
    std::memcpy(at, &wire, sizeof wire);
}

quint16 wordAt(const char *at)
{
    return BytesToWord(quint8(at[0]), quint8(at[1]));
}

quint16 errorCode(WireError error)
{
    switch (error) {
    case WireError::FileNotFound:
        return 1;
    case WireError::AccessViolation:
        return 2;
    case WireError::DiskFull:
        return 3;
    case WireError::MaxLinked:
    case WireError::FileAlreadyExist:
    case WireError::WrongOperation:
    case WireError::ReadFailed:
        break;
    }
    return 0;
}

const char *errorMessage(WireError error)
{
    switch (error) {
    case WireError::FileNotFound:
        return texts::fileNotFound;
    case WireError::MaxLinked:
        return texts::maxLinked;
    case WireError::FileAlreadyExist:
        return texts::fileAlreadyExist;
    case WireError::WrongOperation:
        return texts::wrongOperation;
    case WireError::AccessViolation:
        return texts::accessViolation;
    case WireError::DiskFull:
        return texts::diskFull;
    case WireError::ReadFailed:
        return texts::readFailed;
    }
    return texts::wrongOperation;
}

int buildError(char *out, WireError error)
{
    const char *message = errorMessage(error);
    const auto length = int(std::strlen(message));
    putWord(out, quint16(Opcode::Error));
    putWord(out + 2, errorCode(error));
    std::memcpy(out + headerSize, message, size_t(length));
    out[headerSize + length] = '\0';
    return headerSize + length + 1;
}

QByteArrayView requestName(QByteArrayView datagram)
{
    if (datagram.size() <= 2)
        return {};
    const QByteArrayView rest = datagram.sliced(2);
    const qsizetype end = rest.indexOf('\0');
    return end < 0 ? rest : rest.first(end);
}

} // namespace tftp
