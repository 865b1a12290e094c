// SPDX-License-Identifier: MIT
// RawPeer: a TFTP peer made of one real UDP socket, for the cases real clients cannot be
// made to play (silence, repeats, strangers). It records every datagram it receives.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

class RawPeer : public QObject
{
    Q_OBJECT
public:
    struct Received
    {
        QByteArray bytes;
        quint16 fromPort = 0;
    };

    explicit RawPeer(const QHostAddress &address = QHostAddress::LocalHost, QObject *parent = nullptr);

    quint16 port() const { return m_socket.localPort(); }
    void send(const QByteArray &datagram, quint16 serverPort, const QHostAddress &server = QHostAddress::LocalHost);

    QList<Received> received;
    // Waits (turning the event loop) until `count` datagrams are in; false on timeout.
    bool waitFor(int count, int timeoutMs = 5000);

private:
    QUdpSocket m_socket;
};
