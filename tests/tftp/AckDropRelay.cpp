// SPDX-License-Identifier: MIT
#include "AckDropRelay.h"

namespace {

quint16 wordAt(const QByteArray &datagram, int at)
{
    // Reads a big-endian 16-bit word from the bytes at `at` and `at + 1`, so 0x00 0x03 gives 3;
    // callers check the size before they read.
    return quint16(quint8(datagram[at]) << 8 | quint8(datagram[at + 1]));
}

} // namespace

AckDropRelay::AckDropRelay(quint16 serverPort, QObject *parent) : QObject(parent), m_serverPort(serverPort)
{
    // Port 0 lets the system pick free ports; the server sees m_serverSide's port as its peer, and
    // clients learn m_clientSide's port through port().
    if (!m_clientSide.bind(QHostAddress::LocalHost, 0) || !m_serverSide.bind(QHostAddress::LocalHost, 0))
        qFatal("AckDropRelay cannot bind");
    connect(&m_clientSide, &QUdpSocket::readyRead, this, &AckDropRelay::fromClient);
    connect(&m_serverSide, &QUdpSocket::readyRead, this, &AckDropRelay::fromServer);
}

void AckDropRelay::fromClient()
{
    while (m_clientSide.hasPendingDatagrams()) {
        QByteArray datagram(qsizetype(m_clientSide.pendingDatagramSize()), Qt::Uninitialized);
        // The sender's address and port are stored for every datagram, so replies from the server
        // go to whoever wrote to the relay last.
        m_clientSide.readDatagram(datagram.data(), datagram.size(), &m_client, &m_clientPort);
        // A DATA block shorter than 512 bytes is the last one.
        if (datagram.size() >= 4 && wordAt(datagram, 0) == 3 && datagram.size() < 516) {
            // A repeated short block sets the same number again and still adds to m_lastBlocks.
            m_lastBlock = wordAt(datagram, 2);
            ++m_lastBlocks;
        }
        m_serverSide.writeDatagram(datagram, QHostAddress::LocalHost, m_serverPort);
    }
}

void AckDropRelay::fromServer()
{
    while (m_serverSide.hasPendingDatagrams()) {
        QByteArray datagram(qsizetype(m_serverSide.pendingDatagramSize()), Qt::Uninitialized);
        m_serverSide.readDatagram(datagram.data(), datagram.size());
        // Because of short-circuiting, m_finalAcks counts only 4-byte ACKs of the last short
        // block. With last block 3, the first ACK 3 makes the count 1 and is dropped; a resent ACK
        // 3 makes it 2 and is forwarded.
        if (datagram.size() == 4 && wordAt(datagram, 0) == 4 && wordAt(datagram, 2) == m_lastBlock
            && ++m_finalAcks == 1)
            continue; // lost on the way
        m_clientSide.writeDatagram(datagram, m_client, m_clientPort);
    }
}
