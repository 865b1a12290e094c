// SPDX-License-Identifier: MIT
// IcmpPacket: the ICMP echo messages of RFC 792, built and read without any socket, so that the
// matching of replies to requests can be tested with hand-made bytes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace net {

struct IcmpMessage
{
    enum class Kind {
        Unrelated,   // not ours to look at: a request, a redirect, garbage...
        EchoReply,   // type 0
        Unreachable, // type 3, code 0 or 1: destination net or host unreachable
        OtherError,  // another error about an echo request: time exceeded, port unreachable...
    };

    Kind kind = Kind::Unrelated;
    // The echo concerned: of the reply itself, or of the request quoted by an error.
    quint16 identifier = 0;
    quint16 sequence = 0;
    int dataSize = 0; // data bytes after the echo header, for a reply
};

namespace IcmpPacket {

constexpr int echoHeaderSize = 8;

// An echo request (type 8) with `dataSize` bytes of '#' and its checksum filled in.
QByteArray echoRequest(quint16 identifier, quint16 sequence, int dataSize);

// The Internet checksum (RFC 1071) of `bytes`.
quint16 checksum(QByteArrayView bytes);

// Reads an ICMP message that starts at the ICMP header (what a datagram ICMP socket delivers).
IcmpMessage parse(QByteArrayView icmp);

// An error report about the echo request whose bytes start at `request` (how a datagram socket's
// error queue quotes it); Unrelated when they are no echo request.
IcmpMessage aboutRequest(QByteArrayView request, IcmpMessage::Kind kind);

// The ICMP message inside an IPv4 packet (what a raw socket delivers); empty when the bytes are
// no IPv4 packet carrying ICMP.
QByteArrayView icmpOfIpPacket(QByteArrayView packet);

} // namespace IcmpPacket
} // namespace net
