// SPDX-License-Identifier: MIT
// AckDropRelay: a UDP relay on loopback between a TFTP client and the server that passes every
// datagram but the first final ACK of an upload (the ACK of the short DATA block), as a lossy
// link would. Clients send to port(); the server sees the relay as its peer.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

class AckDropRelay : public QObject
{
    Q_OBJECT
public:
    explicit AckDropRelay(quint16 serverPort, QObject *parent = nullptr);

    quint16 port() const { return m_clientSide.localPort(); }
    int finalAcks() const { return m_finalAcks; }   // from the server, the dropped one too
    int lastBlocks() const { return m_lastBlocks; } // from the client, repeats too

private:
    void fromClient();
    void fromServer();

    QUdpSocket m_clientSide;
    QUdpSocket m_serverSide;
    quint16 m_serverPort = 0;
    QHostAddress m_client;
    quint16 m_clientPort = 0;
    int m_lastBlock = -1;
    int m_lastBlocks = 0;
    int m_finalAcks = 0;
};
