// SPDX-License-Identifier: MIT
// The ICMP reply parser fed any bytes, as a datagram socket's message, as a raw socket's IPv4
// packet and as a quoted request. Beyond not crashing: the IPv4 payload lies inside the packet,
// an echo reply counts its data exactly, an error names an echo only when it quotes one, and a
// request built here always checks out and is never taken for a reply.
#include "fuzz/FuzzInput.h"
#include "net/IcmpPacket.h"

using net::IcmpMessage;
namespace IcmpPacket = net::IcmpPacket;

namespace {

void checkMessage(QByteArrayView icmp)
{
    const IcmpMessage message = IcmpPacket::parse(icmp);
    if (icmp.size() < IcmpPacket::echoHeaderSize)
        FUZZ_CHECK(message.kind == IcmpMessage::Kind::Unrelated);
    switch (message.kind) {
    case IcmpMessage::Kind::EchoReply:
        FUZZ_CHECK(quint8(icmp[0]) == 0);
        FUZZ_CHECK(message.dataSize == icmp.size() - IcmpPacket::echoHeaderSize);
        FUZZ_CHECK(message.identifier == (quint8(icmp[4]) << 8 | quint8(icmp[5])));
        FUZZ_CHECK(message.sequence == (quint8(icmp[6]) << 8 | quint8(icmp[7])));
        break;
    case IcmpMessage::Kind::Unreachable:
        FUZZ_CHECK(quint8(icmp[0]) == 3 && quint8(icmp[1]) <= 1);
        break;
    case IcmpMessage::Kind::OtherError:
        FUZZ_CHECK(quint8(icmp[0]) == 3 || quint8(icmp[0]) == 11 || quint8(icmp[0]) == 12);
        break;
    case IcmpMessage::Kind::Unrelated:
        FUZZ_CHECK(message.identifier == 0 && message.sequence == 0 && message.dataSize == 0);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkMessage(bytes);

    const QByteArrayView inner = IcmpPacket::icmpOfIpPacket(bytes);
    if (!inner.isEmpty()) {
        FUZZ_CHECK(inner.data() >= bytes.data() && inner.data() + inner.size() == bytes.data() + bytes.size());
        FUZZ_CHECK(inner.data() - bytes.data() >= 20);
        checkMessage(inner);
    }

    const IcmpMessage quoted = IcmpPacket::aboutRequest(bytes, IcmpMessage::Kind::OtherError);
    FUZZ_CHECK(quoted.kind == IcmpMessage::Kind::Unrelated || (size >= 8 && data[0] == 8));

    // A request with the input's identifier, sequence and size checks out and is no reply.
    FuzzInput in(data, size);
    const quint16 identifier = in.word();
    const quint16 sequence = in.word();
    const int dataSize = in.word() % 1500;
    const QByteArray request = IcmpPacket::echoRequest(identifier, sequence, dataSize);
    FUZZ_CHECK(request.size() == IcmpPacket::echoHeaderSize + dataSize);
    FUZZ_CHECK(IcmpPacket::checksum(request) == 0);
    FUZZ_CHECK(IcmpPacket::parse(request).kind == IcmpMessage::Kind::Unrelated);
    const IcmpMessage about = IcmpPacket::aboutRequest(request, IcmpMessage::Kind::Unreachable);
    FUZZ_CHECK(about.kind == IcmpMessage::Kind::Unreachable && about.identifier == identifier
               && about.sequence == sequence);
    return 0;
}
