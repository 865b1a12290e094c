// SPDX-License-Identifier: MIT
#include "RawPeer.h"

#include <QTest>

RawPeer::RawPeer(const QHostAddress &address, QObject *parent) : QObject(parent)
{
    // Port 0 lets the system pick one; port() reports it.
    if (!m_socket.bind(address, 0))
        qFatal("RawPeer cannot bind: %s", qPrintable(m_socket.errorString()));
    connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
        while (m_socket.hasPendingDatagrams()) {
            Received one;
            one.bytes.resize(qsizetype(m_socket.pendingDatagramSize()));
            // Only the sender's port is kept; its address is discarded.
            m_socket.readDatagram(one.bytes.data(), one.bytes.size(), nullptr, &one.fromPort);
            received.append(one);
        }
    });
}

void RawPeer::send(const QByteArray &datagram, quint16 serverPort, const QHostAddress &server)
{
    m_socket.writeDatagram(datagram, server, serverPort);
}

bool RawPeer::waitFor(int count, int timeoutMs)
{
    // qWaitFor turns the event loop so the readyRead handler can append. `count` counts everything
    // received so far, not only datagrams that are new since the last call.
    return QTest::qWaitFor([&] { return received.size() >= count; }, timeoutMs);
}
