// SPDX-License-Identifier: MIT
#include "TableBench.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using tftp::TransferTable;

QList<QByteArray> bytesOf(const QList<Sent> &sent)
{
    QList<QByteArray> bytes;
    for (const Sent &one : sent)
        bytes.append(one.bytes);
    return bytes;
}

namespace packet {

static QByteArray word(quint16 value)
{
    QByteArray bytes(2, '\0');
    // Big-endian, as TFTP fields are: 516 gives 0x02 0x04.
    bytes[0] = char(value >> 8);
    bytes[1] = char(value & 0xFF);
    return bytes;
}

QByteArray rrq(const QByteArray &name, const QByteArray &mode)
{
    // Opcode 1, the name, a zero byte, the mode, a zero byte; rrq("a") is 00 01 'a' 00 "octet" 00.
    return word(1) + name + '\0' + mode + '\0';
}

QByteArray wrq(const QByteArray &name, const QByteArray &mode)
{
    return word(2) + name + '\0' + mode + '\0';
}

QByteArray ack(quint16 block)
{
    return word(4) + word(block);
}

QByteArray data(quint16 block, const QByteArray &payload)
{
    return word(3) + word(block) + payload;
}

QByteArray error(quint16 code, const QByteArray &text)
{
    // Opcode 5, the error code, then the text ending in a zero byte.
    return word(5) + word(code) + text + '\0';
}

quint16 opcode(const QByteArray &packet)
{
    // A packet too short to hold the field gives 0, which no packet type uses, so download() and
    // upload() stop on it.
    return packet.size() < 2 ? 0 : quint16(quint8(packet[0]) << 8 | quint8(packet[1]));
}

quint16 block(const QByteArray &packet)
{
    return packet.size() < 4 ? 0 : quint16(quint8(packet[2]) << 8 | quint8(packet[3]));
}

} // namespace packet

// m_dir is declared before m_table, so the folder exists before the table is built on its path.
TableBench::TableBench(tftp::Platform platform)
    : m_table(std::make_unique<TransferTable>(m_dir.path(), 1, tftp::NameRule(platform)))
{
}

TableBench::TableBench(const tftp::OptionSettings &options)
    : m_table(std::make_unique<TransferTable>(m_dir.path(), 1, tftp::NameRule(), options))
{
}

QByteArray TableBench::addFile(const QString &name, qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 512) & 0xFF); // each block differs from its neighbours
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
        qFatal("cannot write the test file %s", qPrintable(file.fileName()));
    return bytes;
}

QByteArray TableBench::contents(const QString &name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<Sent> TableBench::drain()
{
    QList<Sent> sent;
    // Transmits and events are copied before clearOutput(), so each call returns only what is new,
    // while `events` keeps everything.
    for (const TransferTable::Transmit &out : m_table->transmits())
        sent.append({out.bytes.toByteArray(), out.address, out.port});
    for (const TransferTable::Event &event : m_table->events())
        events.append(event);
    m_table->clearOutput();
    return sent;
}

QList<Sent> TableBench::feed(const QByteArray &datagram, quint16 port, const QHostAddress &from)
{
    // The table takes the sender before the port, the reverse of feed()'s order.
    m_table->handleDatagram(datagram, from, port);
    return drain();
}

QList<Sent> TableBench::tick()
{
    m_table->tick();
    return drain();
}

void TableBench::restart()
{
    m_table->restart();
    // Whatever restart sends is discarded, but its events are kept in `events`.
    drain();
}

QList<Sent> TableBench::ticks(int n)
{
    QList<Sent> sent;
    for (int i = 0; i < n; ++i)
        sent += tick();
    return sent;
}

QByteArray TableBench::download(const QString &name, quint16 port, QList<QByteArray> *packets)
{
    QByteArray received;
    QList<Sent> sent = feed(packet::rrq(name.toUtf8()), port);
    // The loop goes on only while the table answers with exactly one DATA packet; an ERROR, an
    // OACK or silence ends it.
    while (sent.size() == 1 && packet::opcode(sent[0].bytes) == 3) {
        const QByteArray &dataPacket = sent[0].bytes;
        if (packets)
            packets->append(dataPacket);
        received += dataPacket.mid(4);
        // A DATA packet under 516 bytes (512 of payload) is the last one. Its ACK is still sent
        // before the loop stops, so 1000 bytes take blocks of 512 and 488 and two ACKs.
        const bool last = dataPacket.size() < 516;
        sent = feed(packet::ack(packet::block(dataPacket)), port);
        if (last)
            break;
    }
    return received;
}

QList<quint16> TableBench::upload(const QString &name, const QByteArray &payload, quint16 port)
{
    QList<quint16> acks;
    QList<Sent> sent = feed(packet::wrq(name.toUtf8()), port);
    qint64 at = 0;
    quint16 block = 0;
    // For 1000 bytes the ACKs are 0, 1 and 2. For 1024 bytes, after ACK 2 `at` is 1024, which is
    // not past the end, so an empty block 3 goes out and the ACKs are 0 to 3.
    while (sent.size() == 1 && packet::opcode(sent[0].bytes) == 4) {
        acks.append(packet::block(sent[0].bytes));
        if (at > payload.size())
            break;
        const QByteArray chunk = payload.mid(at, 512);
        at += 512; // past the end once the short block is out
        block = tftp::NextBlock(block);
        sent = feed(packet::data(block, chunk), port);
    }
    return acks;
}

int TableBench::linksInUse() const
{
    int inUse = 0;
    // Entry numbers run from 1 to link_count inclusive.
    for (int number = 1; number <= TransferTable::link_count; ++number)
        inUse += m_table->entry(number).link.in_use ? 1 : 0;
    return inUse;
}

int TableBench::openFiles() const
{
    // The path is canonical to match the resolved targets in /proc, and the trailing slash keeps a
    // sibling folder with the same prefix from counting.
    const QString folder = QFileInfo(m_dir.path()).canonicalFilePath() + u'/';
    int open = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // With System, fd links whose targets are not plain files are listed as well.
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(folder))
            ++open;
    }
    return open;
}

QStringList TableBench::entries() const
{
    // System: dangling links, pipes and devices too.
    return QDir(m_dir.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
