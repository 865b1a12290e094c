// SPDX-License-Identifier: MIT
// What goes on the wire and how what comes back is read: the echo request's bytes, the
// checksum, which messages are replies or reports about our request and which are not ours,
// and the address texts that the probe compares.
#include "net/IcmpPacket.h"
#include "net/Ipv4Text.h"

#include <QTest>

using net::IcmpMessage;
namespace IcmpPacket = net::IcmpPacket;

// Registers the Kind enum with Qt's meta-type system so it can be a column in parse_data and be
// read with QFETCH.
Q_DECLARE_METATYPE(net::IcmpMessage::Kind)

namespace {

// Builds a bare IPv4 header of words 32-bit words: version 4 and the word count in the first byte,
// total length big-endian in bytes 2 and 3, TTL 64, the given protocol, and the checksum left
// zero; e.g. words 6 gives a 24-byte header whose first byte is 0x46.
QByteArray ipHeader(quint8 protocol, int payload, int words = 5)
{
    QByteArray header(words * 4, '\0');
    header[0] = char(0x40 | words);
    header[2] = char((header.size() + payload) >> 8);
    header[3] = char(header.size() + payload);
    header[8] = 64;
    header[9] = char(protocol);
    header.replace(12, 4, QByteArray::fromHex("0ad50114")); // 10.213.1.20
    header.replace(16, 4, QByteArray::fromHex("0ad50102"));
    return header;
}

// Only the type byte is rewritten; identifier, sequence, data and checksum stay as echoRequest
// made them, so one builder yields both replies and other hosts' requests.
QByteArray echo(quint8 type, quint16 id, quint16 seq, int data)
{
    QByteArray message = IcmpPacket::echoRequest(id, seq, data);
    message[0] = char(type);
    return message;
}

// An ICMP error quoting the IP header and the first 8 data bytes of `original`.
QByteArray errorAbout(quint8 type, quint8 code, quint8 protocol, const QByteArray &original)
{
    // The error's own header: type and code, with the checksum and the four unused bytes left
    // zero.
    QByteArray message(8, '\0');
    message[0] = char(type);
    message[1] = char(code);
    // The 8 quoted bytes of an echo request are its type, code, checksum, identifier and sequence,
    // which is all the parser has to match a report to our request.
    return message + ipHeader(protocol, original.size()) + original.left(8);
}

} // namespace

class TestIcmpPacket : public QObject
{
    Q_OBJECT
private slots:
    void echoRequestLayout();
    void checksum();
    void parse_data();
    void parse();
    void icmpOfIpPacket();
    void ipv4Text_data();
    void ipv4Text();
};

void TestIcmpPacket::echoRequestLayout()
{
    const QByteArray request = IcmpPacket::echoRequest(0x1234, 0xabcd, 32);
    // 8 header bytes plus 32 data bytes make 40.
    QCOMPARE(request.size(), 40);
    QCOMPARE(request.left(2), QByteArray::fromHex("0800"));
    QCOMPARE(request.mid(4, 4), QByteArray::fromHex("1234abcd"));
    QCOMPARE(request.mid(8), QByteArray(32, '#'));
    QCOMPARE(IcmpPacket::checksum(request), quint16(0)); // a correct checksum sums to zero
}

void TestIcmpPacket::checksum()
{
    // RFC 1071, section 3: the example's sum is ddf2, so its checksum is 220d.
    QCOMPARE(IcmpPacket::checksum(QByteArray::fromHex("0001f203f4f5f6f7")), quint16(0x220d));
    QCOMPARE(IcmpPacket::checksum(QByteArray::fromHex("01")), quint16(0xfeff)); // odd length: zero-padded
    // All ones sums to 0xffff, whose complement is zero.
    QCOMPARE(IcmpPacket::checksum(QByteArray::fromHex("ffff")), quint16(0x0000));
}

void TestIcmpPacket::parse_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<IcmpMessage::Kind>("kind");
    QTest::addColumn<int>("identifier");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<int>("dataSize");

    // The request whose reports should be recognised: identifier 0x4242, sequence 7.
    const QByteArray ours = IcmpPacket::echoRequest(0x4242, 7, 32);
    // Quoted below under protocol 17, so that report concerns a UDP datagram rather than an echo.
    const QByteArray udp = QByteArray::fromHex("d4310045001c0000");
    using Kind = IcmpMessage::Kind;
    QTest::newRow("echo reply") << echo(0, 0x4242, 7, 32) << Kind::EchoReply << 0x4242 << 7 << 32;
    // A reply carrying less data than was asked still parses, with its own 16 data bytes.
    QTest::newRow("short echo reply") << echo(0, 0x4242, 8, 16) << Kind::EchoReply << 0x4242 << 8 << 16;
    // Error reports take identifier and sequence from the quoted request and carry no data, hence
    // 0 in the last column.
    QTest::newRow("host unreachable about our request")
        << errorAbout(3, 1, 1, ours) << Kind::Unreachable << 0x4242 << 7 << 0;
    QTest::newRow("net unreachable about our request")
        << errorAbout(3, 0, 1, ours) << Kind::Unreachable << 0x4242 << 7 << 0;
    // Of the destination-unreachable codes, only 0 and 1 count as Unreachable in these rows; code
    // 3 becomes OtherError.
    QTest::newRow("port unreachable is another error")
        << errorAbout(3, 3, 1, ours) << Kind::OtherError << 0x4242 << 7 << 0;
    QTest::newRow("time exceeded") << errorAbout(11, 0, 1, ours) << Kind::OtherError << 0x4242 << 7 << 0;
    QTest::newRow("unreachable about a UDP datagram") << errorAbout(3, 1, 17, udp) << Kind::Unrelated << 0 << 0 << 0;
    QTest::newRow("unreachable about someone's reply")
        << errorAbout(3, 1, 1, echo(0, 0x4242, 7, 32)) << Kind::Unrelated << 0 << 0 << 0;
    // 8 + 20 + 4 bytes keep the error header, the quoted IP header and only 4 of the 8 quoted
    // bytes, so identifier and sequence are cut off.
    QTest::newRow("unreachable quoting too little")
        << errorAbout(3, 1, 1, ours).left(8 + 20 + 4) << Kind::Unrelated << 0 << 0 << 0;
    QTest::newRow("someone's echo request") << echo(8, 0x4242, 7, 32) << Kind::Unrelated << 0 << 0 << 0;
    QTest::newRow("redirect") << errorAbout(5, 1, 1, ours) << Kind::Unrelated << 0 << 0 << 0;
    QTest::newRow("truncated header") << QByteArray::fromHex("00000000") << Kind::Unrelated << 0 << 0 << 0;
    QTest::newRow("nothing") << QByteArray() << Kind::Unrelated << 0 << 0 << 0;
}

void TestIcmpPacket::parse()
{
    QFETCH(QByteArray, message);
    QFETCH(IcmpMessage::Kind, kind);
    QFETCH(int, identifier);
    QFETCH(int, sequence);
    QFETCH(int, dataSize);
    const IcmpMessage parsed = IcmpPacket::parse(message);
    QCOMPARE(parsed.kind, kind);
    // For Unrelated rows the other columns are zeros and go unchecked.
    if (kind == IcmpMessage::Kind::Unrelated)
        return;
    QCOMPARE(int(parsed.identifier), identifier);
    QCOMPARE(int(parsed.sequence), sequence);
    QCOMPARE(parsed.dataSize, dataSize);
}

void TestIcmpPacket::icmpOfIpPacket()
{
    const QByteArray reply = echo(0, 1, 2, 32);
    // icmpOfIpPacket skips the IP header by its stated length and returns what follows; a 6-word
    // header carries 4 bytes of options.
    QCOMPARE(IcmpPacket::icmpOfIpPacket(ipHeader(1, reply.size()) + reply).toByteArray(), reply);
    QCOMPARE(IcmpPacket::icmpOfIpPacket(ipHeader(1, reply.size(), 6) + reply).toByteArray(), reply); // options
    // Protocol 17 is not ICMP, so the result is empty.
    QVERIFY(IcmpPacket::icmpOfIpPacket(ipHeader(17, reply.size()) + reply).isEmpty());
    QByteArray lying = ipHeader(1, 0);
    // Length nibble 15 means 15 × 4 = 60 header bytes, more than the 20 present.
    lying[0] = char(0x4f); // claims 60 header bytes
    QVERIFY(IcmpPacket::icmpOfIpPacket(lying).isEmpty());
    QByteArray version6 = ipHeader(1, reply.size()) + reply;
    // Version nibble 6 is not IPv4.
    version6[0] = char(0x65);
    QVERIFY(IcmpPacket::icmpOfIpPacket(version6).isEmpty());
}

void TestIcmpPacket::ipv4Text_data()
{
    QTest::addColumn<QString>("text");
    // qint64 holds every 32-bit address and -1 besides.
    QTest::addColumn<qint64>("address"); // -1: no address
    QTest::addColumn<bool>("canonical");
    QTest::newRow("plain") << "192.168.1.20" << qint64(0xc0a80114) << true;
    QTest::newRow("zeros") << "0.0.0.0" << qint64(0) << true;
    QTest::newRow("top") << "255.255.255.255" << qint64(0xffffffff) << true;
    // The leading zero is read as decimal, giving 10, but the text is not canonical because toText
    // writes 10.0.0.10.
    QTest::newRow("leading zero is decimal, not octal") << "10.0.0.010" << qint64(0x0a00000a) << false;
    QTest::newRow("padded") << "192.168.001.020" << qint64(0xc0a80114) << false;
    QTest::newRow("256") << "192.168.1.256" << qint64(-1) << false;
    QTest::newRow("three numbers") << "192.168.1" << qint64(-1) << false;
    QTest::newRow("five numbers") << "1.2.3.4.5" << qint64(-1) << false;
    QTest::newRow("trailing dot") << "1.2.3.4." << qint64(-1) << false;
    QTest::newRow("empty part") << "1..3.4" << qint64(-1) << false;
    QTest::newRow("sign") << "1.2.3.+4" << qint64(-1) << false;
    QTest::newRow("space") << " 1.2.3.4" << qint64(-1) << false;
    // Four digits are refused even though the value, 4, fits.
    QTest::newRow("four digits") << "1.2.3.0004" << qint64(-1) << false;
    QTest::newRow("name") << "bench-pc" << qint64(-1) << false;
    QTest::newRow("empty") << "" << qint64(-1) << false;
}

void TestIcmpPacket::ipv4Text()
{
    QFETCH(QString, text);
    QFETCH(qint64, address);
    QFETCH(bool, canonical);
    const std::optional<quint32> parsed = net::Ipv4Text::parse(text);
    QCOMPARE(parsed.has_value(), address >= 0);
    if (parsed) {
        QCOMPARE(qint64(*parsed), address);
        // Canonical means the text comes back unchanged through parse and toText.
        QCOMPARE(net::Ipv4Text::toText(*parsed) == text, canonical);
    }
    QCOMPARE(net::Ipv4Text::isCanonical(text), canonical);
}

QTEST_GUILESS_MAIN(TestIcmpPacket)
#include "tst_icmppacket.moc"
