// SPDX-License-Identifier: MIT
#include "net/Ipv4Text.h"

namespace net::Ipv4Text {

std::optional<quint32> parse(QStringView text)
{
    quint32 address = 0;
    int parts = 0;
    // Empty parts, as in "1..2.3", fail the check below. Allowing at most three digits keeps value
    // under 1000, so it cannot overflow before the 255 check.
    for (QStringView part : text.tokenize(u'.')) {
        if (++parts > 4 || part.isEmpty() || part.size() > 3)
            return std::nullopt;
        int value = 0;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return std::nullopt;
        address = (address << 8) | quint32(value);
    }
    if (parts != 4)
        return std::nullopt;
    return address;
}

bool isCanonical(QStringView text)
{
    const std::optional<quint32> address = parse(text);
    return address && toText(*address) == text;
}

QString toText(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff);
}

} // namespace net::Ipv4Text
