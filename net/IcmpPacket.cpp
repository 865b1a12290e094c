// SPDX-License-Identifier: MIT
#include "net/IcmpPacket.h"

namespace net::IcmpPacket {
namespace {

constexpr quint8 typeEchoReply = 0;
constexpr quint8 typeUnreachable = 3;
constexpr quint8 typeTimeExceeded = 11;
constexpr quint8 typeParameterProblem = 12;
constexpr quint8 typeEchoRequest = 8;
constexpr quint8 ipProtocolIcmp = 1;

// Reads two bytes in network order, high byte first. Callers make sure at + 1 is inside the view,
// such as offsets 4 and 6 of the 8-byte echo header.
quint16 read16(QByteArrayView bytes, qsizetype at)
{
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

// Writes `value` high byte first, so 0x1234 becomes 0x12 then 0x34.
void write16(QByteArray &bytes, qsizetype at, quint16 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xff);
}

// RFC 792: an error quotes the IP header of the datagram it is about and at least the first
// 64 bits of that datagram's data, here the echo request's header.
IcmpMessage quotedEcho(QByteArrayView icmp, IcmpMessage::Kind kind)
{
    // Skips the error's own 8-byte header to reach the quoted IPv4 packet, then skips that
    // packet's header to reach the quoted echo request. A quote that is too short or not ICMP
    // yields an empty view, which aboutRequest turns into Unrelated.
    return aboutRequest(icmpOfIpPacket(icmp.sliced(echoHeaderSize)), kind);
}

} // namespace

IcmpMessage aboutRequest(QByteArrayView request, IcmpMessage::Kind kind)
{
    // Only an echo request (type 8) can be ours. Its identifier and sequence at bytes 4 to 7 then
    // name the request the error is about, and dataSize stays 0.
    if (request.size() < echoHeaderSize || quint8(request[0]) != typeEchoRequest)
        return {};
    return {kind, read16(request, 4), read16(request, 6), 0};
}

QByteArray echoRequest(quint16 identifier, quint16 sequence, int dataSize)
{
    // Bytes 2 and 3, the checksum field, stay zero while the checksum below sums the packet.
    QByteArray packet(echoHeaderSize, '\0');
    packet[0] = char(typeEchoRequest);
    write16(packet, 4, identifier);
    write16(packet, 6, sequence);
    packet.append(QByteArray(dataSize, '#'));
    write16(packet, 2, checksum(packet));
    return packet;
}

quint16 checksum(QByteArrayView bytes)
{
    quint32 sum = 0;
    qsizetype i = 0;
    // Sums 16-bit words; an odd last byte counts as the high byte of a zero-padded word. For
    // {0x01, 0x02, 0x03} the sum is 0x0102 + 0x0300 = 0x0402, and the result is ~0x0402 = 0xFBFD.
    for (; i + 1 < bytes.size(); i += 2)
        sum += read16(bytes, i);
    if (i < bytes.size())
        sum += quint32(quint8(bytes[i])) << 8;
    // Folds carries back into the low 16 bits until none remain: 0x1FFFE becomes 0xFFFE + 1 =
    // 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

IcmpMessage parse(QByteArrayView icmp)
{
    if (icmp.size() < echoHeaderSize)
        return {};
    const quint8 type = quint8(icmp[0]);
    const quint8 code = quint8(icmp[1]);
    switch (type) {
    case typeEchoReply:
        // dataSize counts what follows the 8-byte header, so a 40-byte reply gives 32.
        return {IcmpMessage::Kind::EchoReply, read16(icmp, 4), read16(icmp, 6), int(icmp.size() - echoHeaderSize)};
    case typeUnreachable:
        // Codes 0 and 1 mean net or host unreachable. Any other code ends the request without
        // naming the host unreachable.
        return quotedEcho(icmp, code <= 1 ? IcmpMessage::Kind::Unreachable : IcmpMessage::Kind::OtherError);
    case typeTimeExceeded:
    case typeParameterProblem:
        return quotedEcho(icmp, IcmpMessage::Kind::OtherError);
    default:
        return {};
    }
}

QByteArrayView icmpOfIpPacket(QByteArrayView packet)
{
    // Refuses fewer than 20 bytes, a version nibble other than 4, or a protocol byte other than
    // ICMP.
    if (packet.size() < 20 || (quint8(packet[0]) >> 4) != 4 || quint8(packet[9]) != ipProtocolIcmp)
        return {};
    // The low nibble counts 32-bit words, so 0x45 gives 20 bytes. A length under 20 or beyond the
    // received bytes is refused.
    const qsizetype headerSize = (quint8(packet[0]) & 0x0f) * 4;
    if (headerSize < 20 || headerSize > packet.size())
        return {};
    return packet.sliced(headerSize);
}

} // namespace net::IcmpPacket
