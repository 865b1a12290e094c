// SPDX-License-Identifier: MIT
#include "tftp/TftpPacket.h"

#include "tftp/TftpTexts.h"

#include <QSysInfo>

#include <charconv>
#include <cstring>

namespace tftp {

quint16 SwapWord(quint16 value)
{
    // Exchanges the two bytes: 0x1234 becomes 0x3412.
    return quint16((value << 8) | (value >> 8));
}

quint16 BytesToWord(quint8 high, quint8 low)
{
    // The first byte is the high one: 0x01, 0x02 give 258.
    return quint16(high * 256 + low);
}

quint16 NextBlock(quint16 block)
{
    return block == 65535 ? 0 : quint16(block + 1);
}

void putWord(char *at, quint16 value)
{
    // The wire is big-endian, so a little-endian host swaps first. memcpy writes the two bytes
    // with no alignment needed at `at`: 258 goes out as 0x01 then 0x02.
    const quint16 wire = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? SwapWord(value) : value;
    std::memcpy(at, &wire, sizeof wire);
}

quint16 wordAt(const char *at)
{
    // The bytes are cast to quint8 so that values above 127 are not sign-extended before the sum.
    return BytesToWord(quint8(at[0]), quint8(at[1]));
}

quint16 errorCode(WireError error)
{
    // Only three errors have codes of their own (1 to 3); the rest go out as code 0, and their
    // message says what failed.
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
    // Reached only by a value outside the enum.
    return texts::wrongOperation;
}

int buildError(char *out, WireError error)
{
    const char *message = errorMessage(error);
    // The packet is 4 header bytes, the message and its zero byte: "file not found" (14 bytes)
    // gives 19. The longest message, 32 bytes, gives 37, well inside maxPacketSize.
    const auto length = int(std::strlen(message));
    putWord(out, quint16(Opcode::Error));
    putWord(out + 2, errorCode(error));
    std::memcpy(out + headerSize, message, size_t(length));
    out[headerSize + length] = '\0';
    return headerSize + length + 1;
}

QByteArrayView requestName(QByteArrayView datagram)
{
    // Two bytes or fewer hold at most the opcode: an empty name.
    if (datagram.size() <= 2)
        return {};
    const QByteArrayView rest = datagram.sliced(2);
    const qsizetype end = rest.indexOf('\0');
    return end < 0 ? rest : rest.first(end);
}

} // namespace tftp

namespace tftp {

namespace {

// The zero-terminated field at `at` of `datagram`, and where the next one starts; none when the
// datagram ends before its zero byte.
std::optional<QByteArrayView> field(QByteArrayView datagram, qsizetype *at)
{
    // A start at or past the end yields no field.
    if (*at >= datagram.size())
        return std::nullopt;
    const QByteArrayView rest = datagram.sliced(*at);
    const qsizetype end = rest.indexOf('\0');
    // A field without its zero byte is not counted, so a last option cut short is dropped.
    if (end < 0)
        return std::nullopt;
    *at += end + 1;
    return rest.first(end);
}

// A plain decimal number, without sign or spaces, short enough never to overflow.
std::optional<qint64> number(QByteArrayView text)
{
    // At most 18 digits keeps the value below 10^18, under qint64's limit of about 9.2 * 10^18, so
    // `value * 10` cannot overflow. Empty text is no number.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // "512" builds up as 5, 51, 512.
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<OptionName> optionName(QByteArrayView name)
{
    if (name.compare(QByteArrayView("blksize"), Qt::CaseInsensitive) == 0)
        return OptionName::BlockSize;
    if (name.compare(QByteArrayView("timeout"), Qt::CaseInsensitive) == 0)
        return OptionName::Timeout;
    if (name.compare(QByteArrayView("tsize"), Qt::CaseInsensitive) == 0)
        return OptionName::TransferSize;
    if (name.compare(QByteArrayView("windowsize"), Qt::CaseInsensitive) == 0)
        return OptionName::WindowSize;
    return std::nullopt;
}

const char *wireName(OptionName name)
{
    switch (name) {
    case OptionName::BlockSize:
        return "blksize";
    case OptionName::Timeout:
        return "timeout";
    case OptionName::TransferSize:
        return "tsize";
    case OptionName::WindowSize:
        return "windowsize";
    }
    return "";
}

} // namespace

RequestOptions requestOptions(QByteArrayView datagram)
{
    RequestOptions options;
    // The fields start after the 2-byte opcode.
    qsizetype at = 2;
    // The name and the mode come first; a request that ends inside them has no options.
    if (!field(datagram, &at) || !field(datagram, &at))
        return options;
    // Reads name and value pairs until a field is incomplete; a name without its value ends the
    // scan.
    while (true) {
        const std::optional<QByteArrayView> name = field(datagram, &at);
        if (!name)
            break;
        const std::optional<QByteArrayView> value = field(datagram, &at);
        if (!value)
            break;
        const std::optional<OptionName> known = optionName(*name);
        const std::optional<qint64> parsed = number(*value);
        // An unknown name or a value that is not a number is skipped. Its pair is already
        // consumed, so the options after it still count.
        if (!known || !parsed)
            continue;
        std::optional<qint64> *slot = nullptr;
        switch (*known) {
        case OptionName::BlockSize:
            slot = &options.blksize;
            break;
        case OptionName::Timeout:
            slot = &options.timeout;
            break;
        case OptionName::TransferSize:
            slot = &options.tsize;
            break;
        case OptionName::WindowSize:
            slot = &options.windowsize;
            break;
        }
        // A repeat keeps the first value. Each of the four slots is filled at most once, so
        // `count` stays at or below 4 and `order` never overflows.
        if (slot->has_value())
            continue;
        *slot = *parsed;
        options.order[size_t(options.count++)] = *known;
    }
    return options;
}

int buildOptionAck(char *out, const GrantedOptions &granted)
{
    putWord(out, quint16(Opcode::OptionAck));
    int length = 2;
    const auto put = [&](const char *text) {
        const auto size = int(std::strlen(text));
        // The zero byte is copied too, so each string ends with its terminator.
        std::memcpy(out + length, text, size_t(size) + 1);
        length += size + 1;
    };
    for (int i = 0; i < granted.count; ++i) {
        const OptionName name = granted.order[size_t(i)];
        qint64 value = 0;
        // Every option listed in `order` is taken to hold a value here.
        switch (name) {
        case OptionName::BlockSize:
            value = *granted.blksize;
            break;
        case OptionName::Timeout:
            value = *granted.timeout;
            break;
        case OptionName::TransferSize:
            value = *granted.tsize;
            break;
        case OptionName::WindowSize:
            value = *granted.windowsize;
            break;
        }
        put(wireName(name));
        char digits[24] = {};
        // to_chars writes no terminator. The zeroed buffer, with its last byte kept out of reach,
        // supplies one: tsize 1048576 becomes "1048576\0".
        std::to_chars(digits, digits + sizeof digits - 1, value);
        put(digits);
    }
    // A blksize of 1468 alone gives 2 + 8 ("blksize\0") + 5 ("1468\0") = 15.
    return length;
}

} // namespace tftp
